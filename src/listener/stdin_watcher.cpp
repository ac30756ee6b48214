#include "src/listener/stdin_watcher.hpp"

#include <boost/asio/post.hpp>
#include <memory>

namespace quarn {

void stdin_eof_watcher(InputReader reader, ShutdownSender sender) {
  // Line contents are never looked at; a read error counts as the end.
  reader.drain();
  (void)sender.send(true);
  sender.release();
}

void spawn_stdin_eof_watcher(boost::asio::thread_pool& pool, InputReader reader, ShutdownSender sender) {
  // post() needs a copyable handler; the reader and the sender are move-only.
  auto job = std::make_shared<std::pair<InputReader, ShutdownSender>>(std::move(reader), std::move(sender));
  boost::asio::post(pool, [job] { stdin_eof_watcher(std::move(job->first), std::move(job->second)); });
}

}  // namespace quarn
