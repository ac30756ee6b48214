#pragma once
// The relay's side of a listener connection, scripted on the fake relay: the NIP-42
// exchange and the REQ frames that follow.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_relay.hpp"

namespace quarn::test {

using test::FakeConnection;
using test::FakeRelay;

struct AuthExchange {
  std::shared_ptr<FakeConnection> connection;
  std::string auth_frame;  // the client's AUTH frame as sent
};

// Accepts the next connection, sends a challenge, reads the AUTH frame and answers it
// with OK (accepted or not, with `message`). nullopt (and a test failure) when the
// client does not get that far.
std::optional<AuthExchange> accept_and_authenticate(FakeRelay& relay, bool accept = true,
                                                    const std::string& message = "");

// The next `count` text frames the client sends (fewer on timeout).
std::vector<std::string> client_texts(FakeConnection& connection, std::size_t count,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace quarn::test
