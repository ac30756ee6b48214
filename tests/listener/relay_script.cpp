/*
 * Drives the relay side of a listener connection on the fake relay. accept_and_authenticate waits
 * for an upgraded connection, sends a fixed AUTH challenge, reads the client's first text frame,
 * takes the id from its event object and answers with an OK frame carrying that id. client_texts
 * then drains the frames that follow and keeps only the text ones.
 */
#include "tests/listener/relay_script.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"

namespace quarn::test {

std::optional<AuthExchange> accept_and_authenticate(FakeRelay& relay, bool accept, const std::string& message) {
  // A real binary's third back-off alone may last up to 4 s.
  auto connection = relay.accept(std::chrono::seconds(10));
  if (!connection || !connection->upgraded()) {
    ADD_FAILURE() << "no WebSocket connection";
    return std::nullopt;
  }
  connection->send_text(R"(["AUTH","challenge-1"])");
  auto frame = connection->next_client_frame(std::chrono::seconds(5));
  if (!frame || frame->opcode != test::ClientFrame::Text) {
    ADD_FAILURE() << "no AUTH frame";
    return std::nullopt;
  }
  auto parsed = json::parse(frame->payload);
  const json::Array* array = parsed ? parsed->as_array() : nullptr;
  // The AUTH frame must be a two-element array whose second element is an object; anything else
  // leaves event null and fails below.
  const json::Object* event = array && array->size() == 2 ? (*array)[1].as_object() : nullptr;
  // When event is null the default iterator is never compared, because the check below tests event
  // first.
  const auto id = event ? event->find("id") : json::Object::const_iterator{};
  if (event == nullptr || id == event->end() || !id->second.is_string()) {
    ADD_FAILURE() << "not an AUTH frame: " << frame->payload;
    return std::nullopt;
  }
  // The OK reply echoes the event id so the client can match it to its AUTH event, and accept
  // picks true or false.
  connection->send_text(R"(["OK",")" + *id->second.as_string() + "\"," + (accept ? "true" : "false") + ",\"" + message +
                        "\"]");
  return AuthExchange{connection, frame->payload};
}

std::vector<std::string> client_texts(FakeConnection& connection, std::size_t count,
                                      std::chrono::milliseconds timeout) {
  std::vector<std::string> texts;
  while (texts.size() < count) {
    auto frame = connection.next_client_frame(timeout);
    // A timeout ends the loop early, so fewer than count texts can come back; frames of other
    // opcodes, such as Close, are read and dropped without counting.
    if (!frame) break;
    if (frame->opcode == test::ClientFrame::Text) texts.push_back(frame->payload);
  }
  return texts;
}

}  // namespace quarn::test
