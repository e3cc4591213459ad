#pragma once

#include <cstdint>
#include <string>

#include "src/common/command_result.h"

// The sign-in window (the shop's customer-account pages in private browsing,
// watched for the redirect to the app's own scheme) and the chat window.
// Everything here runs on the main thread.
namespace quenfold::app {

// Opens a sign-in window on `url`; older ones close silently. A navigation to
// `scheme` emits "auth-window-callback" with the address and closes the
// window; closing it otherwise emits "auth-window-closed". A page that cannot
// load shows the app's own "Can't reach Shopify" page and emits
// "sign-in-failed" with the reason.
common::CommandResult open_sign_in_window(const std::string& url, const std::string& scheme);
// Closes every sign-in window without either event.
common::CommandResult close_sign_in_window();
// Shows the chat window, making it the first time.
common::CommandResult open_chat_window();

// The current sign-in generation (for tests).
uint64_t sign_in_generation();

}  // namespace quenfold::app
