#include "src/main/command_table.h"

#include <array>
#include <functional>
#include <memory>

#include "src/deploy/wrangler.h"
#include "src/git/git_commands.h"
#include "src/shell/runtime.h"

namespace quenfold::app {

namespace {

namespace asio = boost::asio;

TaskJob not_available() { co_return command_error(std::string(kNotAvailable)); }

using ToolWork = std::function<nlohmann::json()>;

// Only trivially copyable values cross the coroutine frames here: with GCC 12
// a lambda capturing a string, held in such a frame, is freed twice.
TaskJob run_tool_work(ToolWork* work, nlohmann::json (*failed)()) {
  nlohmann::json answer = co_await shell::Runtime::run_blocking([work, failed] {
    std::unique_ptr<ToolWork> owned(work);
    try {
      return (*owned)();
    } catch (...) {
      return failed();
    }
  });
  co_return answer;
}

// A tool command's job on the blocking pool; a job that fails there answers
// the command's not-run object instead of an error.
TaskJob tool_job(ToolWork work, nlohmann::json (*failed)()) {
  return run_tool_work(new ToolWork(std::move(work)), failed);
}

// Rows whose bodies come with their own subsystems read their arguments here
// already, so a malformed call fails the same way before and after.

const CommandRow
    kRows
        [] =
            {
                {"sign_in_window", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   QUENFOLD_ARG(url, a.text("url"));
                   QUENFOLD_ARG(scheme, a.text("scheme"));
                   return not_available();
                 }},
                {"sign_in_window_close", nullptr,
                 [](const CommandArgs&) -> std::expected<TaskJob, std::string> {
                   return not_available();
                 }},
                {"open_chat", nullptr,
                 [](const CommandArgs&) -> std::expected<TaskJob, std::string> {
                   return not_available();
                 }},
                {"note_trash",
                 [](const CommandArgs& a) -> CommandResult {
                   QUENFOLD_ARG(path, a.text("path"));
                   return command_error(std::string(kNotAvailable));
                 }},
                {"script_trash",
                 [](const CommandArgs& a) -> CommandResult {
                   QUENFOLD_ARG(path, a.text("path"));
                   return command_error(std::string(kNotAvailable));
                 }},
                {"workspace_migrate",
                 [](const CommandArgs&) -> CommandResult {
                   return command_error(std::string(kNotAvailable));
                 }},
                {"browser_status",
                 [](const CommandArgs&) -> CommandResult {
                   return command_error(std::string(kNotAvailable));
                 }},
                {"iterate_start", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   QUENFOLD_ARG(site, a.text("site"));
                   QUENFOLD_ARG(url, a.text("url"));
                   QUENFOLD_ARG(overlay, a.text("overlay"));
                   QUENFOLD_ARG(events, a.channel("events"));
                   return not_available();
                 }},
                {"iterate_stop", nullptr,
                 [](const CommandArgs&) -> std::expected<TaskJob, std::string> {
                   return not_available();
                 }},
                {"iterate_front", nullptr,
                 [](const CommandArgs&) -> std::expected<TaskJob, std::string> {
                   return not_available();
                 }},
                {"iterate_viewport", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   QUENFOLD_ARG(width, a.u32("width"));
                   QUENFOLD_ARG(mobile, a.boolean("mobile"));
                   return not_available();
                 }},
                {"iterate_navigate", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   QUENFOLD_ARG(url, a.text("url"));
                   return not_available();
                 }},
                {"iterate_eval", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   QUENFOLD_ARG(expression, a.text("expression"));
                   QUENFOLD_ARG(context, a.optional_i64("context"));
                   return not_available();
                 }},
                {"iterate_screenshot", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   QUENFOLD_ARG(clip, a.optional_clip("clip"));
                   return not_available();
                 }},
                {"pty_open",
                 [](const CommandArgs& a) -> CommandResult {
                   QUENFOLD_ARG(cwd, a.optional_text("cwd"));
                   QUENFOLD_ARG(cols, a.u16("cols"));
                   QUENFOLD_ARG(rows, a.u16("rows"));
                   QUENFOLD_ARG(run, a.optional_text("run"));
                   QUENFOLD_ARG(on_output, a.channel("onOutput"));
                   return command_error(std::string(kNotAvailable));
                 }},
                {"pty_write",
                 [](const CommandArgs& a) -> CommandResult {
                   QUENFOLD_ARG(id, a.u32("id"));
                   QUENFOLD_ARG(data, a.text("data"));
                   return command_error(std::string(kNotAvailable));
                 }},
                {"pty_resize",
                 [](const CommandArgs& a) -> CommandResult {
                   QUENFOLD_ARG(id, a.u32("id"));
                   QUENFOLD_ARG(cols, a.u16("cols"));
                   QUENFOLD_ARG(rows, a.u16("rows"));
                   return command_error(std::string(kNotAvailable));
                 }},
                {"pty_close",
                 [](const CommandArgs& a) -> CommandResult {
                   QUENFOLD_ARG(id, a.u32("id"));
                   return command_error(std::string(kNotAvailable));
                 }},
                {"claude_run",
                 [](const CommandArgs& a) -> CommandResult {
                   QUENFOLD_ARG(request, a.run_request("request"));
                   QUENFOLD_ARG(on_event, a.channel("onEvent"));
                   return command_error(std::string(kNotAvailable));
                 }},
                {"claude_stop",
                 [](const CommandArgs& a) -> CommandResult {
                   QUENFOLD_ARG(id, a.u32("id"));
                   return command_error(std::string(kNotAvailable));
                 }},
                {"claude_status", nullptr,
                 [](const CommandArgs&) -> std::expected<TaskJob, std::string> {
                   return not_available();
                 }},
                {"tool_path", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   QUENFOLD_ARG(name, a.text("name"));
                   return not_available();
                 }},
                {"git_status_dirty", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   QUENFOLD_ARG(dir, a.text("dir"));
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
                   return tool_job([] { return git::gh_status(); }, git::job_failed);
                 }},
                {"wrangler_whoami", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   QUENFOLD_ARG(dir, a.text("dir"));
                   QUENFOLD_ARG(manager, a.text("manager"));
                   return tool_job([dir, manager] { return deploy::wrangler_whoami(dir, manager); },
                                   deploy::wrangler_not_run);
                 }},
                {"wrangler_deployments", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   QUENFOLD_ARG(dir, a.text("dir"));
                   QUENFOLD_ARG(manager, a.text("manager"));
                   QUENFOLD_ARG(name, a.text("name"));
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
                   return tool_job(
                       [dir, manager, name, value] {
                         return deploy::wrangler_secret_put(dir, manager, name, value);
                       },
                       deploy::secret_not_run);
                 }},
};

static_assert(std::size(kRows) == 33);

void answer(const shell::Resolver& resolver, const CommandResult& result) {
  if (result) {
    resolver.resolve(*result);
  } else {
    resolver.reject(result.error());
  }
}

asio::awaitable<void> run_task(const CommandRow* row, shell::Call call) {
  CommandArgs args(call);
  auto job = row->task(args);
  if (!job) {
    call.resolver.reject(job.error());
    co_return;
  }
  answer(call.resolver, co_await std::move(*job));
}

}  // namespace

std::span<const CommandRow> command_rows() { return kRows; }

const CommandRow* find_command(std::string_view name) {
  for (const auto& row : kRows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

bool invoke_handler(shell::Call call) {
  const CommandRow* row = find_command(call.name);
  if (!row) return false;
  if (row->immediate) {
    answer(call.resolver, row->immediate(CommandArgs(call)));
  } else {
    shell::Runtime::get().spawn(run_task(row, std::move(call)));
  }
  return true;
}

}  // namespace quenfold::app
