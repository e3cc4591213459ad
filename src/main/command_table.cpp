#include "src/main/command_table.h"

#include <array>

#include "src/browser/profile.h"
#include "src/shell/runtime.h"

namespace quenfold::app {

namespace {

namespace asio = boost::asio;

TaskJob not_available() { co_return command_error(std::string(kNotAvailable)); }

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
                   auto name = browser::browser_status();
                   return name ? nlohmann::json(*name) : nlohmann::json(nullptr);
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
                   return not_available();
                 }},
                {"git_init_commit", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   QUENFOLD_ARG(dir, a.text("dir"));
                   QUENFOLD_ARG(message, a.text("message"));
                   return not_available();
                 }},
                {"git_commit_all", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   QUENFOLD_ARG(dir, a.text("dir"));
                   QUENFOLD_ARG(message, a.text("message"));
                   return not_available();
                 }},
                {"git_log", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   QUENFOLD_ARG(dir, a.text("dir"));
                   QUENFOLD_ARG(limit, a.u32("limit"));
                   return not_available();
                 }},
                {"git_revert", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   QUENFOLD_ARG(dir, a.text("dir"));
                   QUENFOLD_ARG(sha, a.text("sha"));
                   return not_available();
                 }},
                {"git_push", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   QUENFOLD_ARG(dir, a.text("dir"));
                   return not_available();
                 }},
                {"gh_repo_create", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   QUENFOLD_ARG(dir, a.text("dir"));
                   QUENFOLD_ARG(name, a.text("name"));
                   return not_available();
                 }},
                {"gh_status", nullptr,
                 [](const CommandArgs&) -> std::expected<TaskJob, std::string> {
                   return not_available();
                 }},
                {"wrangler_whoami", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   QUENFOLD_ARG(dir, a.text("dir"));
                   QUENFOLD_ARG(manager, a.text("manager"));
                   return not_available();
                 }},
                {"wrangler_deployments", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   QUENFOLD_ARG(dir, a.text("dir"));
                   QUENFOLD_ARG(manager, a.text("manager"));
                   QUENFOLD_ARG(name, a.text("name"));
                   QUENFOLD_ARG(json, a.boolean("json"));
                   return not_available();
                 }},
                {"wrangler_secret_put", nullptr,
                 [](const CommandArgs& a) -> std::expected<TaskJob, std::string> {
                   QUENFOLD_ARG(dir, a.text("dir"));
                   QUENFOLD_ARG(manager, a.text("manager"));
                   QUENFOLD_ARG(name, a.text("name"));
                   QUENFOLD_ARG(value, a.text("value"));
                   return not_available();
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
