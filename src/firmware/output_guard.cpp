#include "firmware/output_guard.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "firmware/in_out_error.h"
#include "firmware/utf8_path.h"
#include "guarded_write.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace {

std::optional<TFileIdentity> KnownIdentity(const std::string& path) {
  try {
    return platform::IdentityOf(path);
  } catch (const EInOutError&) {
    // A path that cannot even be looked at fails with its own message when it is read or written.
    return std::nullopt;
  }
}

// The folder a path names its file in, and the file's name there.
std::pair<std::string, std::string> FolderAndName(const std::string& path) {
  const std::filesystem::path split = PathFromUtf8(path);
  std::string folder = Utf8FromPath(split.parent_path());
  return {folder.empty() ? "." : std::move(folder), Utf8FromPath(split.filename())};
}

std::string FoldedNameOf(const std::string& path) {
  return platform::FoldedName(FolderAndName(path).second);
}

// How an existing output compares with an input of its size.
enum class TCompared { Different, Same, Unreadable };

// Whether the existing output holds the input's bytes. An output that cannot be read to the end
// cannot be told from the input (a view that hides read permission); an input that cannot be read
// is no copy of anything here, and reading it for the write reports it.
TCompared CompareBytes(const platform::TInputFile& output, const platform::TInputFile& input) {
  std::uint64_t size = 0;
  try {
    size = output.Size();
  } catch (const EInOutError&) {
    return TCompared::Unreadable;
  }
  try {
    if (input.Size() != size) return TCompared::Different;
  } catch (const EInOutError&) {
    return TCompared::Different;
  }
  std::vector<std::uint8_t> left(std::size_t{1} << 16), right(left.size());
  for (std::uint64_t at = 0; at < size;) {
    const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, left.size()));
    try {
      output.ReadAt(at, std::span(left).first(part));
    } catch (const EInOutError&) {
      return TCompared::Unreadable;
    }
    try {
      input.ReadAt(at, std::span(right).first(part));
    } catch (const EInOutError&) {
      return TCompared::Different;
    }
    if (!std::equal(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(part), right.begin()))
      return TCompared::Different;
    at += part;
  }
  return TCompared::Same;
}

// The inputs by size, learnt once and only when asked: a batch that replaces its earlier images
// opens each input once for all of them, and a run that replaces nothing opens none.
class TInputSizes {
 public:
  explicit TInputSizes(const std::vector<std::string>& inputs) : inputs_(inputs) {}

  const std::string& Path(std::size_t input) const { return inputs_[input]; }

  // The inputs of this size, in order.
  std::vector<std::size_t> OfSize(std::uint64_t size) {
    if (!sizes_) {
      sizes_.emplace();
      for (std::size_t i = 0; i < inputs_.size(); ++i) {
        // An input that cannot be looked at is no copy of anything here; reading it reports it.
        if (const auto size = platform::SizeOf(inputs_[i])) sizes_->emplace(*size, i);
      }
    }
    std::vector<std::size_t> found;
    for (auto [at, end] = sizes_->equal_range(size); at != end; ++at) found.push_back(at->second);
    return found;
  }

 private:
  const std::vector<std::string>& inputs_;
  std::optional<std::multimap<std::uint64_t, std::size_t>> sizes_;
};

// Code 32: another program holds the file and lets nobody read it (Windows). That is no sign of an
// input seen elsewhere: this program has its inputs open for reading, which lets others read too.
bool HeldElsewhere(const EInOutError& failure) { return failure.ErrorCode() == 32; }

// The first input that an existing output copies, or may copy where it cannot be read.
struct TCopied {
  std::size_t Input = 0;
  bool Unreadable = false;
};

// The first input whose bytes the open file holds, if any: inputs of another size are not read.
std::optional<TCopied> CopiedInput(const platform::TInputFile& file, TInputSizes& inputs) {
  std::uint64_t size = 0;
  try {
    size = file.Size();
  } catch (const EInOutError&) {
    return std::nullopt;
  }
  for (const std::size_t i : inputs.OfSize(size)) {
    std::optional<platform::TInputFile> input;
    try {
      input.emplace(inputs.Path(i));
    } catch (const EInOutError&) {
      continue;  // gone meanwhile: no copy of it here
    }
    switch (CompareBytes(file, *input)) {
      case TCompared::Same:
        return TCopied{i, false};
      case TCompared::Unreadable:
        return TCopied{i, true};
      case TCompared::Different:
        break;
    }
  }
  return std::nullopt;
}

// The same for the file at path, opened only where an input has its size. A file of an input's
// size that cannot even be opened may be that input, with its reading hidden.
std::optional<TCopied> CopiedInput(const std::string& path, TInputSizes& inputs) {
  const auto size = platform::SizeOf(path);
  if (!size) return std::nullopt;
  const std::vector<std::size_t> ofSize = inputs.OfSize(*size);
  if (ofSize.empty()) return std::nullopt;
  std::optional<platform::TInputFile> file;
  try {
    file.emplace(path);
  } catch (const EInOutError& failure) {
    if (!platform::PathExists(path) || HeldElsewhere(failure)) return std::nullopt;
    return TCopied{ofSize.front(), true};
  }
  return CopiedInput(*file, inputs);
}

// The file that a write found at its output, opened to compare: nothing where it is gone or held
// by another program, whose hold the write itself meets and reports; a file that is there but
// cannot be read may be an input with its reading hidden.
std::unique_ptr<platform::TInputFile> OpenReplaced(const platform::TReplacementFile& file) {
  try {
    return file.OpenReplaced();
  } catch (const EInOutError& failure) {
    if (HeldElsewhere(failure)) return nullptr;
    throw ESourceAsTarget(ESourceAsTarget::TWhy::Unreadable);
  }
}

template <typename TKey>
std::vector<std::pair<TKey, std::size_t>> Sorted(std::vector<std::pair<TKey, std::size_t>> keys) {
  std::sort(keys.begin(), keys.end());
  return keys;
}

TOutputCheck Refusal(TOutputRefusal refusal, std::size_t output, std::size_t other = 0) {
  return {refusal, output, other, {}};
}

}  // namespace

namespace {

const char* SourceAsTargetText(ESourceAsTarget::TWhy why) {
  switch (why) {
    case ESourceAsTarget::TWhy::Copy:
      return "Нельзя записать образ поверх этого файла: он совпадает с исходным файлом прошивки "
             "байт в байт и может быть им самим, открытым через другую папку. Ничего не записано "
             "и ничего не потеряно";
    case ESourceAsTarget::TWhy::Unreadable:
      return "Нельзя записать образ поверх этого файла: он того же размера, что исходный файл "
             "прошивки, но его нельзя прочитать, чтобы сравнить, и он может быть им самим, "
             "открытым через другую папку. Ничего не записано и ничего не потеряно";
    case ESourceAsTarget::TWhy::Itself:
      break;
  }
  return "Нельзя записать образ поверх исходного файла прошивки";
}

}  // namespace

ESourceAsTarget::ESourceAsTarget(TWhy why)
    : std::runtime_error(SourceAsTargetText(why)), why_(why) {}

std::string OutputRefusalText(TOutputRefusal refusal, std::string_view written) {
  const std::string file(written);
  switch (refusal) {
    case TOutputRefusal::WrittenBefore:
      return "Is a file this run has already written an image to; not replaced.";
    case TOutputRefusal::Folder:
      return "Is a folder; give the " + file + " a file name.";
    case TOutputRefusal::Device:
      return "Is a device, not a file; no " + file + " is written there.";
    case TOutputRefusal::Pipe:
      return "Is a pipe (FIFO), not a file; no " + file + " is written there.";
    case TOutputRefusal::Stream:
      return "Names an alternate data stream, not a file; no " + file + " is written there.";
    case TOutputRefusal::NotAFile:
      return "Is no regular file; no " + file + " is written there.";
    case TOutputRefusal::Exists:
      return "Output file exists; use --force to replace it.";
    default:
      return {};
  }
}

std::size_t TOutputGuard::AddInput(const std::string& path) {
  inputs_.push_back({path, KnownIdentity(path)});
  return inputs_.size() - 1;
}

std::size_t TOutputGuard::AddInput(const std::string& path, const TFileIdentity& identity) {
  inputs_.push_back({path, identity});
  return inputs_.size() - 1;
}

std::size_t TOutputGuard::AddOutput(const std::string& path) {
  outputs_.push_back({path, KnownIdentity(path)});
  return outputs_.size() - 1;
}

TOutputCheck TOutputGuard::CheckRun() const {
  // Outputs under one name, or under names that their folder takes as one (a FAT memory stick,
  // Windows: a.bin and A.BIN): the result would depend on the order of the files.
  std::vector<std::pair<std::pair<std::string, std::string>, std::size_t>> names, folded;
  for (std::size_t i = 0; i < outputs_.size(); ++i)
    names.emplace_back(FolderAndName(outputs_[i].Path), i);
  names = Sorted(std::move(names));
  for (std::size_t k = 1; k < names.size(); ++k)
    if (names[k].first == names[k - 1].first)
      return Refusal(TOutputRefusal::SameName, names[k].second, names[k - 1].second);
  for (const auto& [name, i] : names)
    folded.emplace_back(std::pair(name.first, platform::FoldedName(name.second)), i);
  folded = Sorted(std::move(folded));
  for (std::size_t first = 0, k = 1; k < folded.size(); ++k) {
    if (folded[k].first != folded[first].first) {
      first = k;
      continue;
    }
    const std::size_t i = folded[first].second, j = folded[k].second;
    const auto& [folder, name] = FolderAndName(outputs_[i].Path);
    const platform::TNameMatch match =
        platform::NamesAreOneFile(folder, name, FolderAndName(outputs_[j].Path).second);
    if (!match.Unsure.empty()) {
      TOutputCheck maybe = Refusal(TOutputRefusal::MaybeOneName, j, i);
      maybe.Reason = match.Unsure;
      return maybe;
    }
    if (match.One) return Refusal(TOutputRefusal::OneNameInFolder, j, i);
  }

  // An output that is an input: files are compared by identity, which no spelling can fool, and
  // where a file system makes up identities per spelling (FAT through FUSE), outputs are also
  // compared with the inputs whose names fold to the same.
  std::vector<std::pair<TFileIdentity, std::size_t>> inputs, outputs;
  std::vector<std::pair<std::string, std::size_t>> inputNames;
  for (std::size_t i = 0; i < inputs_.size(); ++i) {
    if (inputs_[i].Identity) inputs.emplace_back(*inputs_[i].Identity, i);
    inputNames.emplace_back(FoldedNameOf(inputs_[i].Path), i);
  }
  for (std::size_t i = 0; i < outputs_.size(); ++i)
    if (outputs_[i].Identity) outputs.emplace_back(*outputs_[i].Identity, i);
  inputs = Sorted(std::move(inputs));
  outputs = Sorted(std::move(outputs));
  inputNames = Sorted(std::move(inputNames));
  for (const auto& [identity, i] : outputs) {
    const auto input =
        std::lower_bound(inputs.begin(), inputs.end(), std::pair(identity, std::size_t{0}));
    if (input != inputs.end() && input->first == identity)
      return Refusal(TOutputRefusal::Input, i, input->second);
    const std::string name = FoldedNameOf(outputs_[i].Path);
    for (auto same = std::lower_bound(inputNames.begin(), inputNames.end(),
                                      std::pair(name, std::size_t{0}));
         same != inputNames.end() && same->first == name; ++same)
      if (platform::SpellingsOfOneFile(outputs_[i].Path, inputs_[same->second].Path))
        return Refusal(TOutputRefusal::Input, i, same->second);
  }

  // An output that holds the very bytes of an input may be that input seen through another mount,
  // with identities of its own: it is refused as one. Only existing files of an input's size are
  // read.
  std::vector<std::string> inputPaths;
  for (const TFile& input : inputs_) inputPaths.push_back(input.Path);
  TInputSizes sizes(inputPaths);
  for (std::size_t i = 0; i < outputs_.size(); ++i)
    if (outputs_[i].Identity && platform::KindOfPath(outputs_[i].Path) == TPathKind::File)
      if (const auto copied = CopiedInput(outputs_[i].Path, sizes))
        return Refusal(copied->Unreadable ? TOutputRefusal::UnreadableOfInputSize
                                          : TOutputRefusal::CopyOfInput,
                       i, copied->Input);

  // Two outputs that are one file through links.
  for (std::size_t k = 1; k < outputs.size(); ++k)
    if (outputs[k].first == outputs[k - 1].first)
      return Refusal(TOutputRefusal::OneFile, outputs[k].second, outputs[k - 1].second);
  return {};
}

TOutputCheck TOutputGuard::CheckOutput(std::size_t output) const {
  const std::string& path = outputs_[output].Path;
  // Names that a file system took as one although the run's check could not tell: a second image
  // into a file this run has already written is refused rather than lose the first. Where the
  // file system makes up identities per name, a written output that looks just like this one is
  // asked about by name, and taken for it where the folder cannot tell.
  if (const auto target = KnownIdentity(path); target && written_.contains(*target))
    return Refusal(TOutputRefusal::WrittenBefore, output);
  if (const auto look = platform::LookOf(path)) {
    const auto [folder, name] = FolderAndName(path);
    for (auto [at, end] = writtenLooks_.equal_range(*look); at != end; ++at) {
      const auto [writtenFolder, writtenName] = FolderAndName(outputs_[at->second].Path);
      if (writtenFolder != folder && KnownIdentity(writtenFolder) != KnownIdentity(folder))
        continue;
      if (platform::NamesAreOneFile(folder, writtenName, name).One)
        return Refusal(TOutputRefusal::WrittenBefore, output);
    }
  }
  // No option can make a file of these.
  if (const TOutputRefusal standing = Standing(output);
      standing != TOutputRefusal::None && standing != TOutputRefusal::Exists)
    return Refusal(standing, output);
  if (!replaceExisting_ && platform::PathExists(path)) {
    // A name that cannot be followed (a loop of symbolic links) would fail with replacing as well,
    // so its own failure is told rather than a hint that cannot help.
    (void)platform::IdentityOf(path);
    return Refusal(TOutputRefusal::Exists, output);
  }
  return {};
}

TOutputRefusal TOutputGuard::Standing(std::size_t output) const {
  const std::string& path = outputs_[output].Path;
  switch (platform::KindOfPath(path)) {
    case TPathKind::Nothing:
      // A dangling link or a name that cannot be looked at still stands there.
      return platform::PathExists(path) ? TOutputRefusal::Exists : TOutputRefusal::None;
    case TPathKind::File:
      return TOutputRefusal::Exists;
    case TPathKind::Folder:
      return TOutputRefusal::Folder;
    case TPathKind::Device:
      return TOutputRefusal::Device;
    case TPathKind::Pipe:
      return TOutputRefusal::Pipe;
    case TPathKind::Stream:
      return TOutputRefusal::Stream;
    case TPathKind::Other:
      break;
  }
  return TOutputRefusal::NotAFile;
}

void TOutputGuard::Written(std::size_t output) {
  if (const auto image = KnownIdentity(outputs_[output].Path)) written_.insert(*image);
  if (const auto look = platform::LookOf(outputs_[output].Path))
    writtenLooks_.emplace(*look, output);
}

std::optional<std::size_t> TOutputGuard::InputReplaced(
    const std::optional<TFileIdentity>& replaced) const {
  if (!replaced) return std::nullopt;
  for (std::size_t i = 0; i < inputs_.size(); ++i)
    if (inputs_[i].Identity == replaced) return i;
  return std::nullopt;
}

std::optional<std::size_t> TOutputGuard::InputLedTo(std::size_t output) const {
  return InputReplaced(KnownIdentity(outputs_[output].Path));
}

void RefuseUnwritable(const TOutputGuard& guard, std::size_t output) {
  if (const TOutputCheck run = guard.CheckRun(); run.Refused()) {
    if (run.Refusal == TOutputRefusal::Input) throw ESourceAsTarget();
    if (run.Refusal == TOutputRefusal::CopyOfInput)
      throw ESourceAsTarget(ESourceAsTarget::TWhy::Copy);
    if (run.Refusal == TOutputRefusal::UnreadableOfInputSize)
      throw ESourceAsTarget(ESourceAsTarget::TWhy::Unreadable);
    throw std::logic_error("the outputs of one write collide");
  }
  switch (const TOutputRefusal refusal = guard.CheckOutput(output).Refusal; refusal) {
    case TOutputRefusal::Folder:
    case TOutputRefusal::Device:
    case TOutputRefusal::Pipe:
    case TOutputRefusal::Stream:
    case TOutputRefusal::NotAFile:
      // Said as ktr says it, with the code the system gives such a name.
      throw EInOutError::Because(5, OutputRefusalText(refusal));
    default:
      // Whether an existing file may be replaced is decided by the very step that places the new
      // one, in case a file appears meanwhile.
      break;
  }
}

void RefuseReplacing(const TOutputGuard& guard, const platform::TReplacementFile& file,
                     const platform::TInputFile* openInput) {
  if (guard.InputReplaced(file.Replaces())) throw ESourceAsTarget();
  // Opened and read only where an input has the replaced file's size.
  const auto size = file.ReplacedSize();
  if (!size) return;
  std::vector<std::string> inputs;
  for (std::size_t i = 0; i < guard.InputCount(); ++i) inputs.push_back(guard.Input(i));
  TInputSizes sizes(inputs);
  const bool openOfSize = openInput != nullptr && openInput->Size() == *size;
  if (!openOfSize && sizes.OfSize(*size).empty()) return;
  const std::unique_ptr<platform::TInputFile> replaced = OpenReplaced(file);
  if (replaced == nullptr) return;
  if (openOfSize) {
    switch (CompareBytes(*replaced, *openInput)) {
      case TCompared::Same:
        throw ESourceAsTarget(ESourceAsTarget::TWhy::Copy);
      case TCompared::Unreadable:
        throw ESourceAsTarget(ESourceAsTarget::TWhy::Unreadable);
      case TCompared::Different:
        break;
    }
  }
  if (const auto copied = CopiedInput(*replaced, sizes))
    throw ESourceAsTarget(copied->Unreadable ? ESourceAsTarget::TWhy::Unreadable
                                             : ESourceAsTarget::TWhy::Copy);
}

void RefuseHeldBytes(
    const platform::TReplacementFile& file, std::uint64_t size,
    std::span<const std::pair<std::uint64_t, std::span<const std::uint8_t>>> parts) {
  if (file.ReplacedSize() != size) return;
  const std::unique_ptr<platform::TInputFile> replaced = OpenReplaced(file);
  if (replaced == nullptr) return;
  std::vector<std::uint8_t> read;
  try {
    if (replaced->Size() != size) return;
    for (const auto& [offset, bytes] : parts) {
      read.resize(bytes.size());
      replaced->ReadAt(offset, read);
      if (!std::equal(read.begin(), read.end(), bytes.begin())) return;
    }
  } catch (const EInOutError&) {
    throw ESourceAsTarget(ESourceAsTarget::TWhy::Unreadable);
  }
  throw ESourceAsTarget(ESourceAsTarget::TWhy::Copy);
}
