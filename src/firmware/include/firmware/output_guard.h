#pragma once

// The one rule for whether a command may write its outputs where the user asked: never over a file
// it reads, under whatever name or link; never two outputs into one file; never into a folder, a
// device, a pipe or a stream; and over an existing file only when replacing was asked for. ktr's
// unpack (-o and -d) and pack and the window's Unpack ask it alike, first for the whole run before
// anything is read, then for each output just before it is written; the write itself asks once
// more of the very file it is about to replace.

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/file_identity.h"

// The refusal to write over a file the command reads, whatever name leads to it: for some kinds the
// image does not even hold every byte of the dump, which is the workshop's only copy.
// A file that holds the very bytes of an input is refused as one: it may be the input itself, seen
// through another mount (FUSE, an overlay, a network share, a drive letter), where device and inode
// numbers differ; nothing is lost by keeping a copy. So is a file of an input's size whose bytes
// cannot be read to tell it apart (a view that hides read permission).
class ESourceAsTarget : public std::runtime_error {
 public:
  enum class TWhy { Itself, Copy, Unreadable };
  explicit ESourceAsTarget(TWhy why = TWhy::Itself);
  // How it was known: as the input's own file, by its bytes, or by its size alone.
  TWhy Why() const noexcept { return why_; }

 private:
  TWhy why_;
};

// What stands in the way of an output, in the order the guard looks.
enum class TOutputRefusal {
  None,
  // The whole run, before anything is read:
  SameName,               // two outputs have one name
  OneNameInFolder,        // two outputs have names that their folder takes as one (FAT, Windows)
  MaybeOneName,           // two outputs whose folder could not be asked if their names are one
  Input,                  // the output is one of the inputs, under any name
  CopyOfInput,            // the output holds the very bytes of an input: maybe the input, elsewhere
  UnreadableOfInputSize,  // an existing output of an input's size that cannot be read to compare
  OneFile,                // two outputs are one file (links)
  // Each output, just before it is written:
  WrittenBefore,  // this run has already written to that file
  Folder,
  Device,
  Pipe,
  Stream,    // Windows: an alternate data stream of a file
  NotAFile,  // anything else that is no regular file
  Exists,    // a file stands there and replacing was not asked for
};

struct TOutputCheck {
  TOutputRefusal Refusal = TOutputRefusal::None;
  // The output refused, and the other file involved: for Input the input, for SameName,
  // OneNameInFolder and OneFile the earlier output.
  std::size_t Output = 0;
  std::size_t Other = 0;
  // For MaybeOneName, the system's words for why the folder could not be asked.
  std::string Reason;

  bool Refused() const { return Refusal != TOutputRefusal::None; }
};

// Why an output is not written, in the words ktr and the window both use, for the refusals of one
// output just before it is written (WrittenBefore, the things that are no file, Exists), naming
// what would have been written ("image", "dump"). Empty for the others.
std::string OutputRefusalText(TOutputRefusal refusal, std::string_view written = "image");

class TOutputGuard {
 public:
  // replaceExisting: whether a file standing at an output may be replaced (ktr's --force; the
  // window's Save, which asks nothing).
  explicit TOutputGuard(bool replaceExisting) : replaceExisting_(replaceExisting) {}

  bool ReplacesExisting() const { return replaceExisting_; }

  // A file the command reads, by the name it was given; its identity is learnt now, where it can
  // be. With an identity, that of a file already opened under that name.
  std::size_t AddInput(const std::string& path);
  std::size_t AddInput(const std::string& path, const TFileIdentity& identity);
  std::size_t AddOutput(const std::string& path);

  const std::string& Input(std::size_t input) const { return inputs_[input].Path; }
  std::size_t InputCount() const { return inputs_.size(); }
  const std::string& Output(std::size_t output) const { return outputs_[output].Path; }
  std::size_t OutputCount() const { return outputs_.size(); }

  // The whole run, before anything is read: the first refusal of SameName, OneNameInFolder,
  // MaybeOneName, Input, CopyOfInput, UnreadableOfInputSize and OneFile, or none. Files are
  // compared, not names, wherever a file stands; names that are still free are compared as the
  // output's folder compares them.
  TOutputCheck CheckRun() const;

  // What stands at one output just before it is written: WrittenBefore, the kinds of things no
  // file can be written over, and Exists. A name that cannot be followed (a loop of symbolic links)
  // throws its EInOutError, as writing there would.
  TOutputCheck CheckOutput(std::size_t output) const;

  // What stands at an output now, as far as it keeps a file from being written there: Folder,
  // Device, Pipe, Stream or NotAFile; Exists for a file; None for a free name.
  TOutputRefusal Standing(std::size_t output) const;

  // The output has been written: no later output of the run may go into that file.
  void Written(std::size_t output);

  // Whether the file that a write found at an output, and is about to replace, is one of the
  // inputs: the index of that input.
  std::optional<std::size_t> InputReplaced(const std::optional<TFileIdentity>& replaced) const;

  // The input that an output's name leads to now, if any (none where it cannot be looked at).
  std::optional<std::size_t> InputLedTo(std::size_t output) const;

 private:
  struct TFile {
    std::string Path;
    std::optional<TFileIdentity> Identity;
  };

  bool replaceExisting_;
  std::vector<TFile> inputs_;
  std::vector<TFile> outputs_;
  std::set<TFileIdentity> written_;
  // The written outputs by how they looked once written, where the file layer tells it: a name
  // that looks the same later may be another spelling of one of them.
  std::multimap<TFileLook, std::size_t> writtenLooks_;
};
