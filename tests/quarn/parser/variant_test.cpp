// One build's image table (QUARN_VARIANT names which) against the published image of that
// variant and its checksum.
#include <gtest/gtest.h>

#include <vector>

#include "quarn/parser.h"
#include "tests/support/images.h"

namespace {

TEST(VariantTableTest, NamesEachPositionOnceWithThePublishedImage) {
  test_support::Image published = test_support::variant_image(QUARN_VARIANT);
  std::vector<UBYTE> expected(published.begin(), published.end());
  std::vector<UBYTE> image(SEEPROM_IMAGE_SIZE, 0xFF);
  for (int i = 0; i < SEEPROM_IMAGE_SIZE; i++) {
    ASSERT_EQ(ConfigToLoad[i].addr, i);
    image[ConfigToLoad[i].addr] = ConfigToLoad[i].data;
  }
  EXPECT_EQ(image, expected);
  EXPECT_EQ(ComputeSEEPROMChksum(image.data()), test_support::variant_checksum(QUARN_VARIANT));
}

}  // namespace
