// ktr pack and what ktr info says of full images and of the bytes an image leaves out, through
// RunKtr. Offsets come from the hand-written table of the kinds.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <iomanip>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kind_table.h"
#include "ktr_run.h"
#include "same_bytes.h"

namespace fs = std::filesystem;

namespace {

// Builds the one line a successful pack prints on stdout. The caller passes the count as a phrase
// such as "0 bytes differ", and the dump's path must be spelled as it was on the command line,
// because the tests compare the whole output.
std::string Packed(const TKindCase& c, const std::string& changed, const std::string& dump) {
  return "kind " + std::to_string(c.kind) + " (" + c.label + "): " + changed + " from " + dump +
         "\n";
}

// Runs once for each row of the kind table. GoogleTest makes a new fixture object for each run, so
// each starts with its own scratch folder and the same file names can be used again.
class KtrPackKindTest : public ::testing::TestWithParam<TKindCase>, protected TKtrFiles {};

// Through ktr itself: unpack, then pack, gives back the dump; an edit in each region lands at its
// dump offset only.
TEST_P(KtrPackKindTest, UnpackThenPackGivesBackTheDump) {
  const TKindCase& c = GetParam();
  // The seed is 40 plus the kind, 45 for kind 5 for instance, so no two kinds work on the same
  // seed.
  const Bytes dump = RandomBytes(c.inputSize, 40u + static_cast<std::uint32_t>(c.kind));
  WriteAll(Path("dump.bin"), dump);
  // An assertion rather than an expectation, because every later step needs image.bin.
  ASSERT_EQ(Ktr({"unpack", Path("dump.bin"), "-o", Path("image.bin")}).Status, 0);

  // Pack needs both files: bytes that the image leaves out can come only from the dump, so an
  // exact copy of the dump shows that those were carried over too.
  const TRun same = Ktr({"pack", Path("image.bin"), Path("dump.bin"), "-o", Path("back.bin")});
  EXPECT_EQ(same.Status, 0) << same.Err;
  EXPECT_EQ(same.Err, "");
  EXPECT_EQ(same.Out, Packed(c, "0 bytes differ", Path("dump.bin")));
  EXPECT_TRUE(SameBytes(dump, ReadAll(Path("back.bin"))));

  Bytes image = ReadAll(Path("image.bin"));
  Bytes expected = dump;
  for (const TRange& r : c.ranges) {
    // A region has the same length in the dump and in the image, so its last image byte is its
    // start there plus inLast - inFirst. For kind 3's region B that is 0x020010 + 0x05FF1F =
    // 0x07FF2F. XOR with 0xFF changes the byte whatever its random value was.
    image[r.out + (r.inLast - r.inFirst)] ^= 0xFF;
    expected[r.inLast] ^= 0xFF;
  }
  WriteAll(Path("image.bin"), image);
  const TRun edited = Ktr({"pack", Path("image.bin"), Path("dump.bin"), "-o", Path("edited.bin")});
  EXPECT_EQ(edited.Status, 0) << edited.Err;
  // One byte was flipped per region, so the number of differing bytes equals the number of ranges.
  // This relies on no two ranges ending at the same dump byte.
  EXPECT_EQ(edited.Out,
            Packed(c, std::to_string(c.ranges.size()) + " bytes differ", Path("dump.bin")));
  EXPECT_TRUE(SameBytes(expected, ReadAll(Path("edited.bin"))));
  EXPECT_EQ(ReadAll(Path("dump.bin")), dump) << "the dump is only read";
}

// Edits at both ends of every gap are refused with their ranges; nothing is written.
TEST_P(KtrPackKindTest, EditsOutsideTheRegionsAreRefused) {
  const TKindCase& c = GetParam();
  const Bytes dump = RandomBytes(c.inputSize, 50u + static_cast<std::uint32_t>(c.kind));
  // Built from the table and not by ktr unpack, so this test does not depend on the unpack
  // command.
  Bytes image = ExpectedImage(c, dump);
  std::uint32_t changed = 0;
  std::vector<std::string> ranges;
  for (const TSpan& gap : c.gaps) {
    // The first two edits are neighbours and must be reported as one range, the third as a range
    // of its own. This needs a gap of at least four bytes; in a shorter one the edits would touch
    // or cancel out. In kind 3's gap 0x01FFEF-0x02000F they give "0x01FFEF-0x01FFF0,
    // 0x02000F-0x02000F".
    image[gap.first] ^= 0x10;
    image[gap.first + 1] ^= 0x10;
    image[gap.last] ^= 0x10;
    changed += 3;
    std::ostringstream text;
    // The width applies only to the next value written and is set again for each offset, while
    // hex, uppercase and the zero fill stay in force.
    text << std::hex << std::uppercase << std::setfill('0') << "0x" << std::setw(6) << gap.first
         << "-0x" << std::setw(6) << gap.first + 1 << ", 0x" << std::setw(6) << gap.last << "-0x"
         << std::setw(6) << gap.last;
    ranges.push_back(text.str());
  }
  WriteAll(Path("dump.bin"), dump);
  WriteAll(Path("image.bin"), image);

  const TRun run = Ktr({"pack", Path("image.bin"), Path("dump.bin"), "-o", Path("out.bin")});
  EXPECT_EQ(run.Status, 65);
  EXPECT_EQ(run.Out, "");
  // Two ranges per gap; the first five are listed and the rest counted.
  std::string list;
  // Joins the ranges in table order, which has to be the order in which pack reports them.
  for (const std::string& r : ranges) list += (list.empty() ? "" : ", ") + r;
  const std::size_t count = 2 * c.gaps.size();
  if (count > 5) {
    std::size_t cut = 0;
    // Each search starts just past the previous comma, so after five rounds cut stands at the
    // separator behind the fifth range. With three gaps there are six ranges: the sixth is cut off
    // and the list ends in " and 1 more range".
    for (int commas = 0; commas < 5; ++commas) cut = list.find(", ", cut + 1);
    list.erase(cut);
    list += " and " + std::to_string(count - 5) + (count - 5 == 1 ? " more range" : " more ranges");
  }
  std::ostringstream fill;
  // The fill is widened to int because a stream would print a byte type as a character and not as
  // a number.
  fill << std::hex << std::uppercase << std::setfill('0') << "0x" << std::setw(2) << int{c.fill};
  EXPECT_EQ(run.Err, "ktr: " + Path("image.bin") + ": " + std::to_string(changed) +
                         " bytes outside the regions of kind " + std::to_string(c.kind) +
                         " differ from the fill " + fill.str() + " and would be lost: " + list +
                         ". Nothing was written.\n");
  // The folder holds just the two inputs, so neither out.bin nor a temporary file was left by the
  // refused run.
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"dump.bin", "image.bin"}));
}

// The size is checked against the kind found from the dump, so the message can give the length
// that this kind's image must have.
TEST_P(KtrPackKindTest, AnImageOfTheWrongSizeNamesTheSizeExpected) {
  const TKindCase& c = GetParam();
  WriteAll(Path("dump.bin"), RandomBytes(c.inputSize, 60));
  // One byte too short, one byte too long, and the size of a compact dump, as when a dump is
  // passed where the image belongs.
  for (const std::uint32_t size : {c.imageLength - 1, c.imageLength + 1, c.inputSize}) {
    WriteAll(Path("image.bin"), Bytes(size, c.fill));
    const TRun run = Ktr({"pack", Path("image.bin"), Path("dump.bin"), "-o", Path("out.bin")});
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Out, "");
    std::ostringstream expected;
    // The sizes and the kind are written before the stream is switched to hex, since the switch
    // would hold for them too; only the length in brackets is hexadecimal.
    expected << "ktr: " << Path("image.bin") << ": Wrong image size: " << size << " bytes; a kind "
             << c.kind << " image has " << c.imageLength << " bytes (0x" << std::hex
             << std::uppercase << c.imageLength << ").\n";
    EXPECT_EQ(run.Err, expected.str());
    EXPECT_FALSE(fs::exists(Path("out.bin")));
  }
}

// info on the unpacked image of every kind: the kind, its sizes and regions, and the fill.
TEST_P(KtrPackKindTest, InfoRecognisesTheFullImage) {
  const TKindCase& c = GetParam();
  WriteAll(Path("image.bin"), ExpectedImage(c, RandomBytes(c.inputSize, 70)));
  const TRun run = Ktr({"info", Path("image.bin")});
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Err, "");
  std::ostringstream head;
  // std::dec is needed before the image length because the hex set for the input size is still in
  // force. For kind 5 the sizes read 786432 bytes (0xC0000) and 851968 bytes (0xD0000).
  head << Path("image.bin") << "\n  full image of kind " << c.kind << ": " << c.label
       << "\n  input size: " << c.inputSize << " bytes (0x" << std::hex << std::uppercase
       << c.inputSize << ")\n  image length: " << std::dec << c.imageLength << " bytes (0x"
       << std::hex << c.imageLength << ")\n";
  EXPECT_EQ(run.Out.substr(0, head.str().size()), head.str());
  std::ostringstream tail;
  tail << "  outside the regions: only the fill 0x" << std::hex << std::uppercase
       << std::setfill('0') << std::setw(2) << int{c.fill} << "\n";
  // Compares the end of the output. If the output were shorter than the tail, the subtraction
  // would wrap round and substr would throw, which also fails the test.
  EXPECT_EQ(run.Out.substr(run.Out.size() - tail.str().size()), tail.str());
  // Four lines of head, one line per region and the closing line on the fill: seven lines for a
  // kind with two regions. The count catches extra lines in the middle, which the head and tail
  // checks do not look at.
  EXPECT_EQ(std::count(run.Out.begin(), run.Out.end(), '\n'), 5 + std::ssize(c.ranges));
}

// Names each run after its kind, such as Kind5, instead of its index. GoogleTest requires these
// names to be unique, so a kind may appear only once in the table.
INSTANTIATE_TEST_SUITE_P(AllKinds, KtrPackKindTest, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return "Kind" + std::to_string(info.param.kind); });

// For cases tied to particular kinds or to none, which need to run only once.
class KtrPackTest : public ::testing::Test, protected TKtrFiles {};

// The inputs are recognised as files and not by the text of their paths: the cases name them
// directly, by a detour through a subfolder and by a hard link.
TEST_F(KtrPackTest, NeverWritesOverTheImageOrTheDumpNotEvenWithForce) {
  const Bytes dump = RandomBytes(kKind5.inputSize, 80);
  const Bytes image = ExpectedImage(kKind5, dump);
  WriteAll(Path("dump.bin"), dump);
  WriteAll(Path("image.bin"), image);
  // The folder must exist for "sub/../dump.bin" to lead to the dump on systems that look up each
  // part of a path.
  fs::create_directory(folder.Path() / "sub");
  fs::create_hard_link(folder.Path() / "dump.bin", folder.Path() / "hard.bin");

  const struct {
    // The path given to -o, the input it turns out to be as spelled on the command line, and the
    // word the message uses for that input.
    std::string output, given, what;
  } cases[] = {
      {Path("dump.bin"), Path("dump.bin"), "dump"},
      {Path("image.bin"), Path("image.bin"), "image"},
      {(folder.Path() / "sub" / ".." / "dump.bin").string(), Path("dump.bin"), "dump"},
      {Path("hard.bin"), Path("dump.bin"), "dump"},
  };
  for (const auto& c : cases) {
    for (const bool force : {false, true}) {
      const TRun run =
          force ? Ktr({"pack", "--force", Path("image.bin"), Path("dump.bin"), "-o", c.output})
                : Ktr({"pack", Path("image.bin"), Path("dump.bin"), "-o", c.output});
      // Each of these outputs exists, yet the status is 64 and not the 2 of an ordinary existing
      // output, whose message would suggest --force.
      EXPECT_EQ(run.Status, 64) << c.output;
      EXPECT_EQ(run.Out, "");
      EXPECT_EQ(run.Err, "ktr: " + c.output + " is the " + c.what + " " + c.given +
                             ", which pack never replaces, not even with --force\n"
                             "Run with --help for more information.\n");
    }
  }
  EXPECT_EQ(ReadAll(Path("dump.bin")), dump);
  EXPECT_EQ(ReadAll(Path("image.bin")), image);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"dump.bin", "hard.bin", "image.bin", "sub"}));
}

// A file that cannot be found gives status 2, one whose contents do not fit gives 1, and in both
// cases the message starts with the path of the file at fault, not with that of its partner.
TEST_F(KtrPackTest, FailuresNameTheFileThatFailed) {
  WriteAll(Path("dump.bin"), RandomBytes(kKind5.inputSize, 82));
  WriteAll(Path("odd.bin"), Bytes(1000, 0));
  // Has the right length for kind 5, so in the rows that use it as the image only the dump is at
  // fault.
  WriteAll(Path("image.bin"), Bytes(kKind5.imageLength, 0));

  const struct {
    std::string image, dump;
    int status;
    std::string err;
  } cases[] = {
      {Path("missing.bin"), Path("dump.bin"), 2,
       "ktr: " + Path("missing.bin") + ": File not found.\n"},
      {Path("image.bin"), Path("missing.bin"), 2,
       "ktr: " + Path("missing.bin") + ": File not found.\n"},
      {Path("image.bin"), Path("odd.bin"), 1,
       "ktr: " + Path("odd.bin") +
           ": Прошивка имеет неверный размер (1000 bytes; accepted sizes: 950272, 2029568, "
           "458720, 1625088, 786432)\n"},
      // The kind comes from the dump: an image is never taken for a dump, and is named as one.
      {Path("dump.bin"), Path("image.bin"), 1,
       "ktr: " + Path("image.bin") +
           ": Is a full image of kind 5 (Bosch M(G)7.9.8...), 851968 bytes, not a compact dump: "
           "ktr info describes it, and ktr pack IMAGE DUMP -o OUTPUT writes an edited image back "
           "into its dump.\n"},
  };
  // In the last row the two files are swapped and both are wrong, but the error names the dump
  // argument: its kind must be known before the image can be judged.
  for (const auto& c : cases) {
    const TRun run = Ktr({"pack", c.image, c.dump, "-o", Path("out.bin")});
    EXPECT_EQ(run.Status, c.status) << c.image << " " << c.dump;
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, c.err);
  }
  EXPECT_FALSE(fs::exists(Path("out.bin")));
}

// The files named here are never created, so status 64 also shows that the arguments are judged
// before any file is looked for; a missing file would give 2.
TEST_F(KtrPackTest, UsageErrors) {
  // In order: no files, no dump, no -o, -o without a value, a third file, and -d, which pack does
  // not take.
  const std::vector<std::vector<std::string>> cases = {
      {"pack"},
      {"pack", Path("image.bin")},
      {"pack", Path("image.bin"), Path("dump.bin")},
      {"pack", Path("image.bin"), Path("dump.bin"), "-o"},
      {"pack", Path("image.bin"), Path("dump.bin"), Path("third.bin"), "-o", Path("out.bin")},
      {"pack", "-d", Path(""), Path("image.bin"), Path("dump.bin")},
  };
  for (const auto& args : cases) {
    const TRun run = Ktr(args);
    EXPECT_EQ(run.Status, 64) << args.size();
    EXPECT_EQ(run.Out, "");
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(run.Err.rfind("ktr: ", 0), 0u) << run.Err;
  }
}

TEST_F(KtrPackTest, HelpListsPackAndItsExitStatus) {
  const TRun help = Ktr({"--help"});
  EXPECT_EQ(help.Status, 0);
  // The line break and indent tie the match to an entry in the command list, not to the word
  // "pack" elsewhere in the text.
  EXPECT_NE(help.Out.find("\n  pack "), std::string::npos) << help.Out;
  EXPECT_NE(help.Out.find("65 pack refused"), std::string::npos) << help.Out;
  const TRun packHelp = Ktr({"pack", "--help"});
  EXPECT_EQ(packHelp.Status, 0);
  for (const char* word : {"IMAGE", "DUMP", "--output", "--force"})
    EXPECT_NE(packHelp.Out.find(word), std::string::npos) << word;
}

// 2 MiB is the image length of kinds 2 and 4: the kind whose bytes outside the regions hold only
// its fill is the one; when neither does, info says so.
TEST_F(KtrPackTest, InfoTellsTheTwoKindsOfTwoMebibyteImagesApart) {
  // The table starts at kind 1, so index 3 is kind 4.
  const Bytes kind4 = ExpectedImage(kKinds[3], RandomBytes(kKinds[3].inputSize, 83));
  WriteAll(Path("four.img"), kind4);
  const TRun four = Ktr({"info", Path("four.img")});
  EXPECT_EQ(four.Status, 0);
  EXPECT_EQ(
      four.Out.rfind(Path("four.img") + "\n  full image of kind 4: Siemens Sim2K 141-341...\n", 0),
      0u)
      << four.Out;

  Bytes neither = kind4;
  // The first and last bytes of the image. Zero breaks kind 4's fill of 0xFF but happens to be
  // kind 2's fill, which is why kind 2's first bad range below starts at 0x000001 and not at
  // 0x000000.
  neither[0x000000] = 0x00;  // outside kind 4's regions, and not its fill
  neither[0x1FFFFF] = 0x00;
  WriteAll(Path("neither.img"), neither);
  const TRun run = Ktr({"info", Path("neither.img")});
  // An undecided kind gives status 1, but the explanation is part of the report on stdout and
  // stderr stays empty.
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Err, "");
  // Stops after kind 2's first bad range; the ranges that follow depend on the random contents and
  // are not checked.
  const std::string expected =
      Path("neither.img") +
      "\n"
      "  full image of 2097152 bytes (0x200000), kind 2 or 4; no kind fits: outside the regions "
      "none holds only its fill\n"
      "  kind 2: Siemens Sim2K 24x...\n"
      "  outside the regions: not only the fill 0x00, at 0x000001-0x00BFFF, ";
  EXPECT_EQ(run.Out.substr(0, expected.size()), expected) << run.Out;
  EXPECT_NE(run.Out.find("\n  kind 4: Siemens Sim2K 141-341...\n"
                         "  outside the regions: not only the fill 0xFF, at 0x000000-0x000000, "
                         "0x1FFFFF-0x1FFFFF\n"),
            std::string::npos)
      << run.Out;
}

// An image of a length only one kind has is that kind's, and info shows where pack would refuse it.
TEST_F(KtrPackTest, InfoShowsWhereAnImageWasChangedOutsideTheRegions) {
  Bytes image = ExpectedImage(kKind3, RandomBytes(kKind3.inputSize, 87));
  // Both bytes lie in the gap between the two regions, which end at 0x01FFEE and start at
  // 0x020010, and as neighbours they are reported as one range. The next edit is the image's last
  // byte.
  image[0x01FFEF] = image[0x01FFF0] = 0x00;
  image[0x07FFFF] = 0x12;
  WriteAll(Path("three.img"), image);
  // The status is 0 although pack would refuse this image: the length alone settles the kind, and
  // info only reports the changes.
  const TRun run = Ktr({"info", Path("three.img")});
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(
      run.Out.rfind(Path("three.img") + "\n  full image of kind 3: Siemens Simk41-43...\n", 0), 0u)
      << run.Out;
  const std::string last =
      "  outside the regions: not only the fill 0xFF, at 0x01FFEF-0x01FFF0, 0x07FFFF-0x07FFFF\n";
  EXPECT_EQ(run.Out.substr(run.Out.size() - last.size()), last) << run.Out;
}

// What the image of a kind 3 or 4 dump leaves out, and whether each range is one repeated byte.
TEST_F(KtrPackTest, InfoListsTheInputRangesTheImageLeavesOut) {
  Bytes three = RandomBytes(kKind3.inputSize, 84);
  // The end is exclusive, so this fills 0x05FF20-0x05FFEF, the 208 bytes between the parts that
  // the two regions read.
  std::fill(three.begin() + 0x05FF20, three.begin() + 0x05FFF0, 0xFF);
  // The last byte of the 458720-byte input, a range of a single byte, for which the report says "1
  // byte, byte 0x3C".
  three[0x06FFDF] = 0x3C;
  WriteAll(Path("three.bin"), three);
  Bytes four = RandomBytes(kKinds[3].inputSize, 85);
  std::fill(four.begin() + 0x148DCF, four.end(), 0x00);
  // Different values at the two ends of the range make it mixed whatever the random bytes between
  // them are.
  four[0x03B34F] = 0x01;
  four[0x03C5FF] = 0x02;
  WriteAll(Path("four.bin"), four);
  Bytes almost = four;
  // The reverse of four.bin: the first range is now one repeated byte, and the second differs only
  // in its very last byte, so it is found to be mixed only if the check runs to the end.
  std::fill(almost.begin() + 0x03B34F, almost.begin() + 0x03C600, 0xAA);
  almost[0x18CBFF] = 0x01;
  WriteAll(Path("almost.bin"), almost);

  const TRun run = Ktr({"info", Path("three.bin"), Path("four.bin"), Path("almost.bin")});
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Err, "");
  // Each text spans whole neighbouring lines, so the search also checks their order and that
  // nothing stands between them. The empty line closing the first two separates one file's report
  // from the next.
  for (const char* lines : {
           "  region B: input 0x000000-0x05FF1F -> output 0x020010-0x07FF2F, 392992 bytes\n"
           "  not in the image: input 0x05FF20-0x05FFEF, 208 bytes, every byte 0xFF\n"
           "  not in the image: input 0x06FFDF-0x06FFDF, 1 byte, byte 0x3C\n\n",
           "  region C: input 0x03CC00-0x148DCE -> output 0x080000-0x18C1CE, 1098191 bytes\n"
           "  not in the image: input 0x03B34F-0x03C5FF, 4785 bytes, mixed bytes\n"
           "  not in the image: input 0x148DCF-0x18CBFF, 278065 bytes, every byte 0x00\n\n",
           "  not in the image: input 0x03B34F-0x03C5FF, 4785 bytes, every byte 0xAA\n"
           "  not in the image: input 0x148DCF-0x18CBFF, 278065 bytes, mixed bytes\n",
       })
    EXPECT_NE(run.Out.find(lines), std::string::npos) << lines << "\nin\n" << run.Out;

  // Kinds whose regions read every byte have nothing to list.
  WriteAll(Path("five.bin"), RandomBytes(kKind5.inputSize, 86));
  // Kind 5's two regions read 0x8000 and 0xB8000 bytes, together 0xC0000, which is the whole input
  // of 786432 bytes.
  EXPECT_EQ(Ktr({"info", Path("five.bin")}).Out.find("not in the image"), std::string::npos);
}

}  // namespace
