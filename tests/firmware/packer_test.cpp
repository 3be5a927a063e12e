#include "firmware/packer.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "firmware/holder.h"
#include "firmware/in_out_error.h"
#include "kind_table.h"
#include "platform/file.h"
#include "same_bytes.h"
#include "test_files.h"

// Shows a range in hex when a comparison fails.
void PrintTo(const TByteRange& r, std::ostream* os) {
  *os << std::hex << "0x" << r.Offset << "+0x" << r.Length;
}

namespace {

std::vector<TByteRange> AsRanges(const std::vector<TSpan>& spans) {
  std::vector<TByteRange> ranges;
  ranges.reserve(spans.size());
  for (const TSpan& s : spans) ranges.push_back({s.first, s.last - s.first + 1});
  return ranges;
}

class PackerKindTest : public ::testing::TestWithParam<TKindCase> {
 protected:
  // The image of dump as the holder unpacks it.
  Bytes Unpacked(const Bytes& dump) {
    WriteAll(folder / "unpack-in.bin", dump);
    TFirmwareHolder holder;
    TCollectedLines report;
    EXPECT_EQ(holder.LoadFirmware(folder / "unpack-in.bin", report), GetParam().kind);
    EXPECT_EQ(holder.UnpackFirmware(folder / "unpack-out.bin", report), GetParam().kind);
    return ReadAll(folder / "unpack-out.bin");
  }

  // Packs image into dump through files, as ktr does; returns the result and leaves the written
  // dump, if any, in out.bin.
  TPackResult Pack(const Bytes& image, const Bytes& dump) {
    WriteAll(folder / "dump.bin", dump);
    WriteAll(folder / "image.bin", image);
    TFirmwarePacker packer;
    EXPECT_EQ(packer.LoadDump(folder / "dump.bin"), GetParam().kind);
    TPackResult result = packer.PackImage(folder / "image.bin");
    if (result.Outcome == TPackOutcome::Packed) packer.WriteDump(folder / "out.bin");
    return result;
  }

  TScratchFolder folder;
};

// The round trip over random dumps, and over dumps that are nothing but one of the fills.
TEST_P(PackerKindTest, UnpackThenPackGivesBackTheDump) {
  const TKindCase& c = GetParam();
  std::vector<Bytes> dumps = {Bytes(c.inputSize, 0x00), Bytes(c.inputSize, 0xFF)};
  for (std::uint32_t seed = 0; seed < 4; ++seed)
    dumps.push_back(RandomBytes(c.inputSize, 1000u * static_cast<std::uint32_t>(c.kind) + seed));
  for (const Bytes& dump : dumps) {
    const TPackResult result = Pack(Unpacked(dump), dump);
    ASSERT_EQ(result.Outcome, TPackOutcome::Packed);
    EXPECT_EQ(result.ChangedBytes, 0u);
    EXPECT_TRUE(SameBytes(dump, ReadAll(folder / "out.bin")));
  }
}

// Into another dump of the kind, the image's regions go to their input ranges and the bytes no
// region reads stay those of that dump.
TEST_P(PackerKindTest, PackingIntoAnotherDumpTakesOnlyTheRegions) {
  const TKindCase& c = GetParam();
  const Bytes original = RandomBytes(c.inputSize, 77u + static_cast<std::uint32_t>(c.kind));
  const Bytes other = RandomBytes(c.inputSize, 88u + static_cast<std::uint32_t>(c.kind));

  Bytes expected = other;
  for (const TRange& r : c.ranges)
    std::copy(original.begin() + r.inFirst, original.begin() + r.inLast + 1,
              expected.begin() + r.inFirst);
  std::uint64_t changed = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) changed += expected[i] != other[i] ? 1 : 0;

  const TPackResult result = Pack(ExpectedImage(c, original), other);
  ASSERT_EQ(result.Outcome, TPackOutcome::Packed);
  EXPECT_EQ(result.ChangedBytes, changed);
  EXPECT_TRUE(SameBytes(expected, ReadAll(folder / "out.bin")));
  for (const TSpan& s : c.unread)
    EXPECT_TRUE(std::equal(other.begin() + s.first, other.begin() + s.last + 1,
                           ReadAll(folder / "out.bin").begin() + s.first));
}

// An edit at the first byte, the last byte and a random byte of each region lands at the matching
// dump offset and nowhere else.
TEST_P(PackerKindTest, AnEditInsideARegionLandsAtItsDumpOffsetOnly) {
  const TKindCase& c = GetParam();
  const Bytes dump = RandomBytes(c.inputSize, 300u + static_cast<std::uint32_t>(c.kind));
  const Bytes image = ExpectedImage(c, dump);
  std::mt19937 random(static_cast<std::uint32_t>(c.kind));
  for (const TRange& r : c.ranges) {
    const std::uint32_t last = r.inLast - r.inFirst;
    for (const std::uint32_t at : {0u, last, static_cast<std::uint32_t>(random() % (last + 1))}) {
      Bytes edited = image;
      edited[r.out + at] ^= 0x5A;
      Bytes expected = dump;
      expected[r.inFirst + at] ^= 0x5A;

      const TPackResult result = Pack(edited, dump);
      ASSERT_EQ(result.Outcome, TPackOutcome::Packed) << std::hex << r.out + at;
      EXPECT_EQ(result.ChangedBytes, 1u);
      EXPECT_TRUE(SameBytes(expected, ReadAll(folder / "out.bin"))) << std::hex << r.out + at;
    }
  }
}

// Every byte outside the regions holds the fill, kind 5's zero gap included; a change at either
// end of any gap is refused with exactly the changed bytes, and nothing is written.
TEST_P(PackerKindTest, AnEditOutsideTheRegionsIsRefusedWithItsRanges) {
  const TKindCase& c = GetParam();
  const Bytes dump = RandomBytes(c.inputSize, 500u + static_cast<std::uint32_t>(c.kind));
  const Bytes image = ExpectedImage(c, dump);
  for (const TSpan& gap : c.gaps) {
    Bytes edited = image;
    edited[gap.first] ^= 0x01;
    edited[gap.last] ^= 0x80;
    const std::vector<TByteRange> expected =
        gap.first == gap.last ? std::vector<TByteRange>{{gap.first, 1}}
                              : std::vector<TByteRange>{{gap.first, 1}, {gap.last, 1}};

    const TPackResult result = Pack(edited, dump);
    EXPECT_EQ(result.Outcome, TPackOutcome::EditsOutsideRegions) << std::hex << gap.first;
    EXPECT_EQ(result.Edits, expected) << std::hex << gap.first;
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"dump.bin", "image.bin"}));
  }
}

TEST_P(PackerKindTest, GapsAndUnreadRangesAreThoseOfTheKind) {
  const TKindCase& c = GetParam();
  const TFirmwareLayout& layout = LayoutOfKind(c.kind);
  EXPECT_EQ(UnreadRanges(layout), AsRanges(c.unread));
  std::vector<TByteRange> gaps;
  for (const TImageGap& gap : ImageGaps(layout)) {
    gaps.push_back(gap.Range);
    EXPECT_EQ(gap.Byte, c.fill);
  }
  EXPECT_EQ(gaps, AsRanges(c.gaps));
}

TEST_P(PackerKindTest, AnImageOfAnotherSizeIsRefusedAndChangesNothing) {
  const TKindCase& c = GetParam();
  const Bytes dump = RandomBytes(c.inputSize, 700u + static_cast<std::uint32_t>(c.kind));
  WriteAll(folder / "dump.bin", dump);
  TFirmwarePacker packer;
  ASSERT_EQ(packer.LoadDump(folder / "dump.bin"), c.kind);
  // Kind 5's pre-fill is shorter than its finished image; the dump itself is no image either.
  for (const std::uint32_t size :
       {0u, c.imageLength - 1, c.imageLength + 1, 786'432u, c.inputSize, 2'097'152u}) {
    if (size == c.imageLength) continue;
    WriteAll(folder / "image.bin", Bytes(size, c.fill));
    const TPackResult result = packer.PackImage(folder / "image.bin");
    EXPECT_EQ(result.Outcome, TPackOutcome::WrongImageSize) << size;
    EXPECT_EQ(result.ImageSize, size);
  }
  packer.WriteDump(folder / "out.bin");
  EXPECT_TRUE(SameBytes(dump, ReadAll(folder / "out.bin")));
}

// Reads and writes that the system takes only in part are carried on until every byte has moved:
// the dump written back is the one read, byte for byte.
TEST_P(PackerKindTest, PacksWhenEveryReadAndWriteIsCutShort) {
  const TKindCase& c = GetParam();
  const Bytes dump = RandomBytes(c.inputSize, 90u + static_cast<std::uint32_t>(c.kind));
  Bytes image = ExpectedImage(c, dump);
  Bytes expected = dump;
  for (const TRange& r : c.ranges) {
    image[r.out] ^= 0x5A;
    expected[r.inFirst] ^= 0x5A;
  }
  std::size_t reads = 0, writes = 0;
  TPackResult result;
  {
    const TScopedTransferLimits hook({[&](std::size_t wanted) {
                                        ++reads;
                                        return std::min<std::size_t>(wanted, 30'011);
                                      },
                                      [&](std::size_t wanted) {
                                        ++writes;
                                        return std::min<std::size_t>(wanted, 30'011);
                                      }});
    result = Pack(image, dump);
  }

  ASSERT_EQ(result.Outcome, TPackOutcome::Packed);
  EXPECT_EQ(result.ChangedBytes, c.ranges.size());
  EXPECT_GT(reads, (c.inputSize + c.imageLength) / 30'011);
  EXPECT_GT(writes, c.inputSize / 30'011);
  EXPECT_TRUE(SameBytes(expected, ReadAll(folder / "out.bin")));
}

INSTANTIATE_TEST_SUITE_P(AllKinds, PackerKindTest, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return "Kind" + std::to_string(info.param.kind); });

class PackerTest : public ::testing::Test {
 protected:
  TScratchFolder folder;
  TFirmwarePacker packer;
};

// Kinds 2 and 4 both have 2 MiB images; the dump decides, so a kind 4 image is judged by kind 2's
// zero gaps, where it holds 0xFF.
TEST_F(PackerTest, TheDumpDecidesBetweenTheTwoKindsWithTwoMebibyteImages) {
  const Bytes kind4 = RandomBytes(1'625'088, 1);
  WriteAll(folder / "kind4.img", ExpectedImage(kKinds[3], kind4));
  WriteAll(folder / "kind2.bin", RandomBytes(2'029'568, 2));
  ASSERT_EQ(packer.LoadDump(folder / "kind2.bin"), 2);
  const TPackResult result = packer.PackImage(folder / "kind4.img");
  EXPECT_EQ(result.Outcome, TPackOutcome::EditsOutsideRegions);
  ASSERT_FALSE(result.Edits.empty());
  EXPECT_EQ(result.Edits.front(), (TByteRange{0x000000, 0xC000}));
}

TEST_F(PackerTest, EditsAreRunsOfChangedBytes) {
  const Bytes dump = RandomBytes(786'432, 3);
  Bytes image = ExpectedImage(kKinds[4], dump);
  for (const std::uint32_t at : {0x8000u, 0x8001u, 0x8003u, 0x10000u, 0x10001u, 0x17FFFu})
    image[at] = 0xEE;
  WriteAll(folder / "dump.bin", dump);
  WriteAll(folder / "image.bin", image);
  ASSERT_EQ(packer.LoadDump(folder / "dump.bin"), 5);
  EXPECT_EQ(packer.PackImage(folder / "image.bin").Edits,
            (std::vector<TByteRange>{{0x8000, 2}, {0x8003, 1}, {0x10000, 2}, {0x17FFF, 1}}));
}

// Where a region lies past the pre-fill, the file grows with zero bytes: a gap there must hold
// zero, not the fill, and edits that straddle the end of the pre-fill are one run.
TEST(ImageGaps, PastThePrefillTheGapHoldsZero) {
  constexpr TFirmwareRegion regions[] = {{0, 8, 0}, {8, 8, 24}};
  constexpr std::uint8_t order[] = {0, 1};
  const TFirmwareLayout layout{9, 16, "", "", regions, 12, 0xFF, order};
  const std::vector<TImageGap> gaps = ImageGaps(layout);
  ASSERT_EQ(gaps.size(), 2u);
  EXPECT_EQ(gaps[0].Range, (TByteRange{8, 4}));
  EXPECT_EQ(gaps[0].Byte, 0xFF);
  EXPECT_EQ(gaps[1].Range, (TByteRange{12, 12}));
  EXPECT_EQ(gaps[1].Byte, 0x00);

  Bytes image(32, 0x11);
  std::fill(image.begin() + 8, image.begin() + 12, 0xFF);
  std::fill(image.begin() + 12, image.begin() + 24, 0x00);
  EXPECT_TRUE(EditsOutsideRegions(layout, image).empty());
  image[10] = image[11] = image[12] = image[13] = 0x42;
  EXPECT_EQ(EditsOutsideRegions(layout, image), (std::vector<TByteRange>{{10, 4}}));
}

TEST_F(PackerTest, ADumpOfNoKindLeavesTheEarlierDumpLoaded) {
  const Bytes dump = RandomBytes(458'720, 4);
  WriteAll(folder / "dump.bin", dump);
  ASSERT_EQ(packer.LoadDump(folder / "dump.bin"), 3);
  for (const std::size_t size : {0, 458'719, 458'721, 524'288}) {
    WriteAll(folder / "odd.bin", Bytes(size, 0xFF));
    EXPECT_EQ(packer.LoadDump(folder / "odd.bin"), 0) << size;
    EXPECT_EQ(packer.LastDumpSize(), size);
    EXPECT_EQ(packer.LoadedKind(), 3);
  }
  EXPECT_THROW(packer.LoadDump(folder / "missing.bin"), EInOutError);
  EXPECT_EQ(packer.LoadedKind(), 3);
  packer.WriteDump(folder / "out.bin");
  EXPECT_EQ(ReadAll(folder / "out.bin"), dump);
}

TEST_F(PackerTest, AFailedWriteKeepsTheEarlierFileAndLeavesNoTemporaryFile) {
  const Bytes dump = RandomBytes(786'432, 5);
  const Bytes earlier = RandomBytes(100, 6);
  WriteAll(folder / "dump.bin", dump);
  WriteAll(folder / "out.bin", earlier);
  ASSERT_EQ(packer.LoadDump(folder / "dump.bin"), 5);

  {
    const TScopedTransferLimits hook({{}, [](std::size_t) { return std::size_t{0}; }});
    try {
      packer.WriteDump(folder / "out.bin");
      FAIL() << "no failure";
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.ErrorCode(), 101);
    }
  }
  EXPECT_EQ(ReadAll(folder / "out.bin"), earlier);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"dump.bin", "out.bin"}));

  EXPECT_THROW(packer.WriteDump(folder / "out.bin", false), EInOutError);
  EXPECT_EQ(ReadAll(folder / "out.bin"), earlier);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"dump.bin", "out.bin"}));
}

TEST_F(PackerTest, AnImageCutShortWhileReadIsAFailure) {
  const Bytes dump = RandomBytes(786'432, 7);
  WriteAll(folder / "dump.bin", dump);
  WriteAll(folder / "image.bin", ExpectedImage(kKinds[4], dump));
  ASSERT_EQ(packer.LoadDump(folder / "dump.bin"), 5);
  const TScopedTransferLimits hook({[](std::size_t) { return std::size_t{0}; }, {}});
  try {
    packer.PackImage(folder / "image.bin");
    FAIL() << "no failure";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode(), 100);
  }
}

TEST_F(PackerTest, NothingLoadedIsAProgrammingError) {
  WriteAll(folder / "image.bin", Bytes(851'968, 0));
  EXPECT_THROW(packer.PackImage(folder / "image.bin"), std::logic_error);
  EXPECT_THROW(packer.WriteDump(folder / "out.bin"), std::logic_error);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"image.bin"});
}

}  // namespace
