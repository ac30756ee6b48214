// Process entry: the version line, the runtime, the mode table and the exit status.
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "src/modes.hpp"
#include "src/output.hpp"
#include "src/runtime.hpp"

namespace quarn {
namespace {

constexpr std::string_view kVersionLine = "quarn-vrim-listener 0.1.5\n";

struct ModeEntry {
  std::string_view argument;
  ModeOperation operation;
};

// Exact, case-sensitive matches only; no argument at all is the listener.
constexpr ModeEntry kModes[] = {
    {"--edit", edit_message_mode},
    {"--identity", show_identity},
    {"--claim-invite", claim_invite_mode},
    {"--invite-policy", fetch_invite_policy_mode},
    {"--send-with-files", send_with_files_mode},
    {"--generate-identity", generate_identity},
};

ModeOperation select_mode(const char* argument) {
  if (argument == nullptr) return run_listener;
  for (const ModeEntry& entry : kModes) {
    if (entry.argument == argument) return entry.operation;
  }
  return nullptr;
}

[[noreturn]] void fail(std::string_view message) {
  (void)write_output_line(StateLine{.state = "failed", .message = message});
  std::fflush(stdout);
  // Background work is abandoned, not shut down.
  std::_Exit(1);
}

// Installed once, before any thread exists.
void initialize_tls() {
  OPENSSL_init_ssl(0, nullptr);
  curl_global_init(CURL_GLOBAL_DEFAULT);  // the only call: every HTTP client relies on it
}

}  // namespace

void run_main(int argc, char** argv) {
  const char* argument = argc > 1 ? argv[1] : nullptr;
  if (argument != nullptr && std::string_view(argument) == "--version") {
    std::fwrite(kVersionLine.data(), 1, kVersionLine.size(), stdout);
    std::fflush(stdout);
    return;
  }

  initialize_tls();
  auto runtime = Runtime::build(worker_thread_count(std::getenv("QUARN_WORKER_THREADS")));
  if (!runtime) fail("runtime initialization failed: " + runtime.error());

  const ModeOperation operation = select_mode(argument);
  ModeResult result = operation != nullptr
                          ? (*runtime)->block_on(operation(**runtime))
                          : ModeResult(std::unexpected(ToolError::invalid_configuration("unsupported command mode")));
  if (!result) fail(render_error_message(result.error(), nullptr));
  (*runtime)->shutdown();
}

}  // namespace quarn

namespace {

// Closed standard descriptors would otherwise be reused by the first file we open.
void open_missing_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) {
      const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (opened >= 0 && opened != fd) {
        dup2(opened, fd);
        close(opened);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A closed standard output must become a write error, not a killed process.
  std::signal(SIGPIPE, SIG_IGN);
  open_missing_standard_descriptors();
  quarn::run_main(argc, argv);
  return 0;
}
