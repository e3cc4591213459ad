/*
 * Maps command names to the code that answers them and brings each answer back to the caller.
 * invoke_handler looks the name up in kRows: an immediate row settles the call's resolver on the
 * spot, while a task row is spawned through run_task, which reads the arguments, awaits the job
 * and settles with its result. Task rows choose where the work runs: on_main for windows, blocking
 * or tool_job for work that waits, or a job built by the subsystem itself. Arguments are read
 * before a job is awaited, so a malformed call is turned down before its work begins.
 */
#include "src/main/command_table.h"

#include <array>

#include "src/browser/profile.h"
#include "src/claude/agent_run.h"
#include "src/claude/agent_status.h"
#include "src/deploy/wrangler.h"
#include "src/git/git_commands.h"
#include "src/iterate/capture.h"
#include "src/iterate/review_start.h"
#include "src/iterate/viewport.h"
#include "src/main/auth_windows.h"
#include "src/main/tool_path.h"
#include "src/main/workspace_commands.h"
#include "src/pty/terminals.h"
#include "src/shell/runtime.h"

namespace quenfold::app {

namespace {

namespace asio = boost::asio;

// A tool command's job on the blocking pool; a job that fails there answers
// the command's not-run object instead of an error.
template <class F>
TaskJob tool_job(F work, nlohmann::json (*failed)()) {
  // The catch covers both handing the work to the pool and a throw from the work itself. A failure
  // that the work returns as an ordinary value passes through unchanged.
  try {
    auto job = shell::Runtime::run_blocking(std::move(work));
    co_return co_await std::move(job);
  } catch (...) {
    co_return failed();
  }
}

// A task whose work touches windows runs it on the main thread.
template <class F>
TaskJob on_main(F work) {
  // `work` is a by-value parameter because this body first runs when the job is awaited, after the
  // row's lambda has returned. The coroutine frame owns the copy until then; a reference would
  // dangle.
  auto job = shell::run_on_main(std::move(work));
  co_return co_await std::move(job);
}

// A task whose work blocks (tool runs, file walks) runs it on the blocking pool.
template <class F>
TaskJob blocking(F work) {
  // Owns `work` for the same reason as on_main. Use tool_job instead where a throw must become a
  // normal answer.
  auto job = shell::Runtime::run_blocking(std::move(work));
  co_return co_await std::move(job);
}

// The status never fails: a job that dies answers "not installed".
TaskJob claude_status_job() {
  // The await has to sit inside the try: an exception from the pool is rethrown at that point.
  try {
    co_return co_await shell::Runtime::run_blocking([] { return claude::claude_status(); });
  } catch (...) {
    co_return nlohmann::json{{"installed", false}};
  }
}

// Rows whose bodies come with their own subsystems read their arguments here
// already, so a malformed call fails the same way before and after.

const CommandRow
    kRows
        [] =
            {
                {"sign_in_window", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   // QUENFOLD_ARG leaves the lambda at the first failure, so a call lacking both
                   // keys hears only about "url".
                   QUENFOLD_ARG(url, a.text("url"));
                   QUENFOLD_ARG(scheme, a.text("scheme"));
                   // The strings move into the closure because these locals are gone by the time
                   // the main thread runs it.
                   return on_main([url = std::move(url), scheme = std::move(scheme)] {
                     return open_sign_in_window(url, scheme);
                   });
                 }},
                {"sign_in_window_close", nullptr,
                 [](const CommandArgs&) -> std::expected<TaskJob, std::string> {
                   // There are no arguments to read, but tasks start on the run time, so the
                   // window work still has to hop to the main thread.
                   return on_main([] { return close_sign_in_window(); });
                 }},
                {"open_chat", nullptr,
                 [](const CommandArgs&) -> std::expected<TaskJob, std::string> {
                   return on_main([] { return open_chat_window(); });
                 }},
                {"note_trash",
                 [](const CommandArgs& a) -> common::CommandResult {
                   // The key "path" makes text refuse a NUL, so note_trash gets the whole path the
                   // caller sent.
                   QUENFOLD_ARG(path, a.text("path"));
                   return note_trash(path);
                 }},
                {"script_trash",
                 [](const CommandArgs& a) -> common::CommandResult {
                   QUENFOLD_ARG(path, a.text("path"));
                   return script_trash(path);
                 }},
                {"workspace_migrate",
                 [](const CommandArgs&) -> common::CommandResult { return workspace_migrate(); }},
                {"browser_status",
                 [](const CommandArgs&) -> common::CommandResult {
                   // An empty result becomes JSON null, not an error.
                   auto name = browser::browser_status();
                   return name ? nlohmann::json(*name) : nlohmann::json(nullptr);
                 }},
                {"iterate_start", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   QUENFOLD_ARG(site, a.text("site"));
                   QUENFOLD_ARG(url, a.text("url"));
                   QUENFOLD_ARG(overlay, a.text("overlay"));
                   // Read last because reading it also opens the channel: a bad "site", "url" or
                   // "overlay" returns before anything is opened. The rows with "onOutput" and
                   // "onEvent" keep the same order.
                   QUENFOLD_ARG(events, a.channel("events"));
                   // The subsystem builds the job itself, so no wrapper is put around it here.
                   return iterate::iterate_start_command(std::move(site), std::move(url),
                                                         std::move(overlay), std::move(events));
                 }},
                {"iterate_stop", nullptr,
                 [](const CommandArgs&) -> std::expected<TaskJob, std::string> {
                   return iterate::iterate_stop();
                 }},
                {"iterate_front", nullptr,
                 [](const CommandArgs&) -> std::expected<TaskJob, std::string> {
                   return iterate::iterate_front();
                 }},
                {"iterate_viewport", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   QUENFOLD_ARG(width, a.u32("width"));
                   QUENFOLD_ARG(mobile, a.boolean("mobile"));
                   return iterate::iterate_viewport(width, mobile);
                 }},
                {"iterate_navigate", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   QUENFOLD_ARG(url, a.text("url"));
                   return iterate::iterate_navigate(std::move(url));
                 }},
                {"iterate_eval", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   QUENFOLD_ARG(expression, a.text("expression"));
                   // An absent context travels on as nullopt; no default is filled in here.
                   QUENFOLD_ARG(context, a.optional_i64("context"));
                   return iterate::iterate_eval(std::move(expression), context);
                 }},
                {"iterate_screenshot", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   QUENFOLD_ARG(clip, a.optional_clip("clip"));
                   return iterate::iterate_screenshot(clip);
                 }},
                {"pty_open",
                 [](const CommandArgs& a) -> common::CommandResult {
                   // Only "cwd" and "run" may be absent. A call without both sizes answers
                   // "command pty_open missing required key cols", since cols is read before rows.
                   QUENFOLD_ARG(cwd, a.optional_text("cwd"));
                   QUENFOLD_ARG(cols, a.u16("cols"));
                   QUENFOLD_ARG(rows, a.u16("rows"));
                   QUENFOLD_ARG(run, a.optional_text("run"));
                   QUENFOLD_ARG(on_output, a.channel("onOutput"));
                   return pty::pty_open(cwd, cols, rows, run, std::move(on_output));
                 }},
                {"pty_write",
                 [](const CommandArgs& a) -> common::CommandResult {
                   QUENFOLD_ARG(id, a.u32("id"));
                   // "data" is not a path key, so text does not refuse a NUL in terminal input.
                   QUENFOLD_ARG(data, a.text("data"));
                   return pty::pty_write(id, std::move(data));
                 }},
                {"pty_resize",
                 [](const CommandArgs& a) -> common::CommandResult {
                   QUENFOLD_ARG(id, a.u32("id"));
                   QUENFOLD_ARG(cols, a.u16("cols"));
                   QUENFOLD_ARG(rows, a.u16("rows"));
                   return pty::pty_resize(id, cols, rows);
                 }},
                {"pty_close",
                 [](const CommandArgs& a) -> common::CommandResult {
                   QUENFOLD_ARG(id, a.u32("id"));
                   return pty::pty_close(id);
                 }},
                {"claude_run", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   // The request is decoded as a whole, so a fault in one of its fields is
                   // reported under the key "request".
                   QUENFOLD_ARG(request, a.run_request("request"));
                   QUENFOLD_ARG(on_event, a.channel("onEvent"));
                   // Writing the prompt waits for the agent to read it.
                   return blocking([request = std::move(request),
                                    on_event = std::move(on_event)]() -> common::CommandResult {
                     auto id = claude::claude_run(request, on_event);
                     // claude_run reports failure as a value, which becomes a command error here;
                     // success answers with the bare id.
                     if (!id) return common::command_error(std::move(id.error()));
                     return *id;
                   });
                 }},
                {"claude_stop",
                 [](const CommandArgs& a) -> common::CommandResult {
                   QUENFOLD_ARG(id, a.u32("id"));
                   // Success carries nothing to report, so the answer is null.
                   if (auto stopped = claude::claude_stop(id); !stopped) {
                     return common::command_error(std::move(stopped.error()));
                   }
                   return nullptr;
                 }},
                {"claude_status", nullptr,
                 [](const CommandArgs&) -> std::expected<TaskJob, std::string> {
                   return claude_status_job();
                 }},
                {"tool_path", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   QUENFOLD_ARG(name, a.text("name"));
                   // A name that is refused or not found answers null; only a missing or malformed
                   // argument is an error.
                   return blocking([name = std::move(name)] { return tool_path(name); });
                 }},
                {"git_status_dirty", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   QUENFOLD_ARG(dir, a.text("dir"));
                   // The closure copies `dir`, since the work runs after this lambda has returned.
                   // If it throws, git::job_failed supplies the answer; the other git and gh rows
                   // follow the same pattern.
                   return tool_job([dir] { return git::git_status_dirty(dir); }, git::job_failed);
                 }},
                {"git_init_commit", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   QUENFOLD_ARG(dir, a.text("dir"));
                   QUENFOLD_ARG(message, a.text("message"));
                   return tool_job([dir, message] { return git::git_init_commit(dir, message); },
                                   git::job_failed);
                 }},
                {"git_commit_all", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   QUENFOLD_ARG(dir, a.text("dir"));
                   QUENFOLD_ARG(message, a.text("message"));
                   return tool_job([dir, message] { return git::git_commit_all(dir, message); },
                                   git::job_failed);
                 }},
                {"git_log", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   QUENFOLD_ARG(dir, a.text("dir"));
                   // The limit is required: the caller picks it, and no default exists here.
                   QUENFOLD_ARG(limit, a.u32("limit"));
                   return tool_job([dir, limit] { return git::git_log(dir, limit); },
                                   git::job_failed);
                 }},
                {"git_revert", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   QUENFOLD_ARG(dir, a.text("dir"));
                   QUENFOLD_ARG(sha, a.text("sha"));
                   return tool_job([dir, sha] { return git::git_revert(dir, sha); },
                                   git::job_failed);
                 }},
                {"git_push", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   QUENFOLD_ARG(dir, a.text("dir"));
                   return tool_job([dir] { return git::git_push(dir); }, git::job_failed);
                 }},
                {"gh_repo_create", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   QUENFOLD_ARG(dir, a.text("dir"));
                   QUENFOLD_ARG(name, a.text("name"));
                   return tool_job([dir, name] { return git::gh_repo_create(dir, name); },
                                   git::job_failed);
                 }},
                {"gh_status", nullptr,
                 [](const CommandArgs&) -> std::expected<TaskJob, std::string> {
                   // Takes no arguments but is still a task, because running a tool inside the
                   // call would hold up the main thread.
                   return tool_job([] { return git::gh_status(); }, git::job_failed);
                 }},
                {"wrangler_whoami", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   QUENFOLD_ARG(dir, a.text("dir"));
                   QUENFOLD_ARG(manager, a.text("manager"));
                   // The fallback must belong to the command: this row and the next use
                   // wrangler_not_run, not git's object.
                   return tool_job([dir, manager] { return deploy::wrangler_whoami(dir, manager); },
                                   deploy::wrangler_not_run);
                 }},
                {"wrangler_deployments", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   QUENFOLD_ARG(dir, a.text("dir"));
                   QUENFOLD_ARG(manager, a.text("manager"));
                   QUENFOLD_ARG(name, a.text("name"));
                   // Required even when false; leaving it out fails the call.
                   QUENFOLD_ARG(json, a.boolean("json"));
                   return tool_job(
                       [dir, manager, name, json] {
                         return deploy::wrangler_deployments(dir, manager, name, json);
                       },
                       deploy::wrangler_not_run);
                 }},
                {"wrangler_secret_put", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   QUENFOLD_ARG(dir, a.text("dir"));
                   QUENFOLD_ARG(manager, a.text("manager"));
                   QUENFOLD_ARG(name, a.text("name"));
                   QUENFOLD_ARG(value, a.text("value"));
                   // Uses its own fallback, secret_not_run, unlike the two wrangler rows above.
                   return tool_job(
                       [dir, manager, name, value] {
                         return deploy::wrangler_secret_put(dir, manager, name, value);
                       },
                       deploy::secret_not_run);
                 }},
};

// Adding or removing a row means changing this number too; a row lost by accident stops the build.
static_assert(std::size(kRows) == 33);

// Takes the call by value so that the coroutine frame keeps it alive across the await; `args` only
// refers to it. The row may stay a plain pointer because kRows lasts as long as the program.
asio::awaitable<void> run_task(const CommandRow* row, shell::Call call) {
  CommandArgs args(call);
  auto job = row->task(args);
  // This runs the row's lambda, which reads the arguments and builds the job. On failure there is
  // no job to await, and the text goes straight to the caller.
  if (!job) {
    call.resolver.reject(job.error());
    co_return;
  }
  // An awaitable can be awaited only once and cannot be copied, hence the move. A failure of the
  // command itself arrives inside `result`.
  common::CommandResult result = co_await std::move(*job);
  call.resolver.settle(result);
}

}  // namespace

std::span<const CommandRow> command_rows() { return kRows; }

const CommandRow* find_command(std::string_view name) {
  // The match is exact and case-sensitive. If two rows shared a name, the first would win and the
  // second could not be reached.
  for (const auto& row : kRows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

bool invoke_handler(shell::Call call) {
  const CommandRow* row = find_command(call.name);
  if (!row) return false;
  // Each row fills exactly one of its two functions, so a null `immediate` means `task` is set. A
  // new row must keep to this, as run_task calls `task` without checking it.
  if (row->immediate) {
    call.resolver.settle(row->immediate(CommandArgs(call)));
  } else {
    // The call moves into the task, so nothing below this line may use it. Looking up the row
    // first is what allows the move.
    shell::Runtime::get().spawn(run_task(row, std::move(call)));
  }
  // True says that the name was known, not that the command succeeded; a rejected call also
  // returns true.
  return true;
}

}  // namespace quenfold::app
