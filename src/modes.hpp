/*
 * Declares the coroutine operations that the kModes table in main.cpp maps to arguments; each
 * receives the Runtime and yields a ModeResult that Runtime::block_on waits for on the main
 * thread.
 */
#pragma once
// The mode operations that run_main selects by its first argument.
#include <boost/asio/awaitable.hpp>

#include "src/runtime.hpp"

namespace quarn {

using ModeOperation = boost::asio::awaitable<ModeResult> (*)(Runtime& runtime);

// Selected when no argument is given at all.
[[nodiscard]] boost::asio::awaitable<ModeResult> run_listener(Runtime& runtime);
[[nodiscard]] boost::asio::awaitable<ModeResult> show_identity(Runtime& runtime);
[[nodiscard]] boost::asio::awaitable<ModeResult> generate_identity(Runtime& runtime);
[[nodiscard]] boost::asio::awaitable<ModeResult> edit_message_mode(Runtime& runtime);
[[nodiscard]] boost::asio::awaitable<ModeResult> claim_invite_mode(Runtime& runtime);
[[nodiscard]] boost::asio::awaitable<ModeResult> fetch_invite_policy_mode(Runtime& runtime);
[[nodiscard]] boost::asio::awaitable<ModeResult> send_with_files_mode(Runtime& runtime);

}  // namespace quarn
