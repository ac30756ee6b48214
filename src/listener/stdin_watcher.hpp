#pragma once
// The one task the tool spawns itself: it consumes standard input after the
// configuration line and turns its end into the stop signal.
#include <boost/asio/thread_pool.hpp>

#include "src/input.hpp"
#include "src/listener/shutdown_signal.hpp"

namespace quarn {

// Reads and discards lines until end of input or a read error (invalid UTF-8 included),
// then sends true and releases both the reader and the sending side. Blocks its thread.
void stdin_eof_watcher(InputReader reader, ShutdownSender sender);

// Runs the watcher on the pool, detached: nothing waits for it.
void spawn_stdin_eof_watcher(boost::asio::thread_pool& pool, InputReader reader, ShutdownSender sender);

}  // namespace quarn
