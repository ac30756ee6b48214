/*
 * Checks the text that SdkError::display gives for four error kinds, where a size limit, a tag
 * reason or a malformed-input reason is placed into a fixed sentence.
 */
#include "sdk/error.hpp"

#include <gtest/gtest.h>

namespace vrim_sdk {
namespace {

TEST(SdkErrorTest, DisplayTexts) {
  EXPECT_EQ(SdkError(SdkError::ContentTooLarge{65536, 80000}).display(),
            "content exceeds maximum size of 65536 bytes (got 80000)");
  EXPECT_EQ(SdkError(SdkError::InvalidTag{"Empty tag"}).display(), "invalid tag: Empty tag");
  // TooManyMentions carries no payload, so the limit of 50 comes from display itself.
  EXPECT_EQ(SdkError(SdkError::TooManyMentions{}).display(), "too many mentions (max 50)");
  EXPECT_EQ(SdkError(SdkError::MalformedInput{"auth tag must be a JSON array"}).display(),
            "invalid input: auth tag must be a JSON array");
  // The payload follows the prefix directly, whatever it holds.
  EXPECT_EQ(SdkError(SdkError::MalformedInput{""}).display(), "invalid input: ");
}

}  // namespace
}  // namespace vrim_sdk
