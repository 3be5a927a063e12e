// The fault suite's window rows: a real failure during Open or Unpack shows the error box with
// the failure's text, loses nothing, and the window goes on working: Open and Unpack succeed next.
// A target with an access list keeps it, and the window killed in the middle of a write (as at
// a logout) leaves no temporary file.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Unit1.h"
#include "fault_conditions.h"
#include "form1_driver.h"
#include "kind_table.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "test_files.h"
#include "toolkit/application.h"
#include "toolkit/modal_script.h"

namespace fs = std::filesystem;
using namespace faults;

namespace {

// The application title of this test program, by the rule for executable names.
const QString kTitle = "faults_window_test";

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

// A readable kind 5 dump to open, a kind 3 dump held before a failing Open, and a folder for the
// image that follows the failure; the row adds its own trouble.
struct TScene {
  TScene() {
    fs::permissions(scratch.Path(),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    MakeFolder(scratch / "in",
               fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    MakeFolder(scratch / "out");
    MakeFolder(scratch / "retry");
    good = scratch / "in" / "dump.bin";
    goodBytes = RandomBytes(kKind5.inputSize, 5);
    WriteAll(good, goodBytes);
    held = scratch / "in" / "held.bin";
    WriteAll(held, RandomBytes(kKind3.inputSize, 3));
    failing = scratch / "out" / "image.bin";
  }

  void PlaceEarlier(const fs::path& path) {
    earlier = RandomBytes(4096, 7);
    WriteAll(path, *earlier);
    failing = path;
  }

  TScratchFolder scratch;
  std::unique_ptr<TTmpfsMount> mount;
  std::unique_ptr<TFileSizeLimit> sizeLimit;
  std::optional<TScopedTransferLimits> transferLimits;
  fs::path good, held;
  Bytes goodBytes;
  fs::path failing;  // the file the failing command is given
  std::optional<Bytes> earlier;
};

struct TWindowRow {
  const char* name;
  bool failsAtOpen;  // otherwise at Unpack
  bool asNobody;
  const char* box;
  std::function<void(TScene&)> setup;
  // Just before the failing click; undone after it.
  std::function<void(TScene&)> arm = {};
};

const std::vector<TWindowRow>& Rows() {
  const auto tmpfsWithEarlier = [](const std::string& options) {
    return [options](TScene& s) {
      MakeFolder(s.scratch / "small");
      s.mount = std::make_unique<TTmpfsMount>(s.scratch / "small", options);
      s.PlaceEarlier(s.scratch / "small" / "image.bin");
    };
  };
  static const std::vector<TWindowRow> rows = {
      {"no room for the image", false, false, "Disk full.",
       tmpfsWithEarlier("size=256k,mode=0777")},
      {"no room for another file name", false, false, "Disk full.",
       tmpfsWithEarlier("size=4m,nr_inodes=2,mode=0777")},
      {"read-only file system", false, false,
       "Is on a read-only file system, where nothing can be written.",
       [=](TScene& s) {
         tmpfsWithEarlier("size=4m,mode=0777")(s);
         s.mount->RemountReadOnly();
       }},
      {"folder the user may not write", false, true, "File access denied.",
       [](TScene& s) {
         MakeFolder(s.scratch / "locked",
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
         s.failing = s.scratch / "locked" / "image.bin";
       }},
      {"read-only target", false, true, "File access denied.",
       [](TScene& s) {
         s.PlaceEarlier(s.failing);
         fs::permissions(s.failing, fs::perms::owner_read | fs::perms::others_read);
       }},
      // A failing card or stick: the device takes part of the image, then reports an I/O error.
      // Codes without words of their own are followed by the system's, as ktr shows them.
      {"device fails", false, false, "I/O error 1117 (Input/output error)",
       [](TScene& s) { s.PlaceEarlier(s.failing); },
       [](TScene& s) {
         s.transferLimits.emplace(
             platform::TTransferLimits{{},
                                       [](std::size_t wanted) { return wanted / 2; },
                                       [calls = 0]() mutable { return ++calls == 2 ? EIO : 0; }});
       }},
      // ulimit -f: the write fails instead of the program being killed.
      {"file-size limit", false, false, "I/O error 223 (File too large)",
       [](TScene& s) { s.PlaceEarlier(s.failing); },
       [](TScene& s) { s.sizeLimit = std::make_unique<TFileSizeLimit>(100'000); }},
      {"input the user may not read", true, true, "File access denied.",
       [](TScene& s) {
         s.failing = s.scratch / "in" / "private.bin";
         WriteAll(s.failing, RandomBytes(kKind5.inputSize, 9));
         fs::permissions(s.failing, fs::perms::owner_read | fs::perms::owner_write);
       }},
  };
  return rows;
}

}  // namespace

class TWindowFaultsTest : public QObject {
  Q_OBJECT

 private slots:
  void failureShowsTheErrorBoxAndTheWindowGoesOn_data();
  void failureShowsTheErrorBoxAndTheWindowGoesOn();
  void targetWithAnAccessListKeepsIt();
  void killedInTheMiddleOfAWriteLeavesNothing_data();
  void killedInTheMiddleOfAWriteLeavesNothing();
  void windowProgramIsSetUpForWriting();
};

void TWindowFaultsTest::failureShowsTheErrorBoxAndTheWindowGoesOn_data() {
  QTest::addColumn<int>("row");
  for (std::size_t i = 0; i < Rows().size(); ++i)
    QTest::newRow(Rows()[i].name) << static_cast<int>(i);
}

void TWindowFaultsTest::failureShowsTheErrorBoxAndTheWindowGoesOn() {
  QFETCH(int, row);
  const TWindowRow& r = Rows()[static_cast<std::size_t>(row)];
  TScene scene;
  try {
    if (r.asNobody) RequireRoot();
    r.setup(scene);
  } catch (const ENotPossibleHere& e) {
    QSKIP(e.what());
  }
  std::optional<TActingAsNobody> nobody;
  if (r.asNobody) nobody.emplace();

  TForm1 form;
  form.Show();
  QVERIFY(QTest::qWaitForWindowExposed(Form1Window()));

  // What the window holds when the failing command starts, and must still hold after it.
  const fs::path before = r.failsAtOpen ? scene.held : scene.good;
  OpenInForm1(Q(before));
  if (QTest::currentTestFailed()) return;
  const QString report = Form1Report();
  QCOMPARE(report, Q(before) + "\n" + (r.failsAtOpen ? kKind3.label : kKind5.label));

  BoxSeen error;
  ModalScript failing({FileDialog(Q(scene.failing)), AcceptBox(&error)});
  if (r.arm) r.arm(scene);
  failing.Run([&] { ClickForm1(r.failsAtOpen ? "Button1" : "Button3"); });
  scene.transferLimits.reset();
  scene.sizeLimit.reset();
  QVERIFY2(failing.Finished(), qPrintable(failing.Report()));
  QCOMPARE(error.text, QString(r.box));
  QCOMPARE(error.title, kTitle);
  QCOMPARE(error.icon, QMessageBox::Critical);
  QCOMPARE(Form1Report(), report);
  if (scene.earlier) QVERIFY(ReadAll(scene.failing) == *scene.earlier);
  if (!r.failsAtOpen && !scene.earlier) QVERIFY(!fs::exists(scene.failing));
  QCOMPARE(LeftoverTemporaries(scene.scratch.Path()), std::vector<std::string>{});

  // The window goes on: Open and Unpack succeed.
  OpenInForm1(Q(scene.good));
  if (QTest::currentTestFailed()) return;
  const fs::path image = scene.scratch / "retry" / "image.bin";
  BoxSeen done;
  ModalScript save({FileDialog(Q(image)), AcceptBox(&done)});
  save.Run([&] { ClickForm1("Button3"); });
  QVERIFY2(save.Finished(), qPrintable(save.Report()));
  QCOMPARE(done.text, QString(kKind5.done));
  QCOMPARE(Form1Report(), QString());
  QVERIFY(ReadAll(image) == ExpectedImage(kKind5, scene.goodBytes));
  QVERIFY(ReadAll(scene.good) == scene.goodBytes);
}

// The list grants nobody write; without it, mode 660 would give the owning group write.
void TWindowFaultsTest::targetWithAnAccessListKeepsIt() {
  TScene scene;
  scene.PlaceEarlier(scene.failing);
  fs::permissions(scene.failing,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  std::string accessList;
  try {
    AddToAccessList(scene.failing, "u:nobody:rw");
    accessList = AccessListOf(scene.failing);
  } catch (const ENotPossibleHere& e) {
    QSKIP(e.what());
  }

  TForm1 form;
  form.Show();
  QVERIFY(QTest::qWaitForWindowExposed(Form1Window()));
  OpenInForm1(Q(scene.good));
  if (QTest::currentTestFailed()) return;
  BoxSeen done;
  ModalScript save({FileDialog(Q(scene.failing)), AcceptBox(&done)});
  save.Run([&] { ClickForm1("Button3"); });
  QVERIFY2(save.Finished(), qPrintable(save.Report()));
  QCOMPARE(done.text, QString(kKind5.done));
  QVERIFY(ReadAll(scene.failing) == ExpectedImage(kKind5, scene.goodBytes));
  QCOMPARE(AccessListOf(scene.failing), accessList);
  QVERIFY(accessList.find("user:65534:rw-") != std::string::npos);
  QVERIFY(accessList.find("group::r--") != std::string::npos);
  QCOMPARE(LeftoverTemporaries(scene.scratch.Path()), std::vector<std::string>{});
}

namespace {

constexpr const char* UnpackUntilKilled = "--unpack-until-killed";

// Run as a program of its own: opens dump, unpacks it to target through the window and stops in
// the middle of the image, after saying so on stdout, until a signal ends the process.
int UnpackUntilKilledMain(const QString& dump, const QString& target) {
  TForm1 form;
  form.Show();
  OpenInForm1(dump);
  // The first write stores half of what it is given, so that a second one follows with part of
  // the image already in the file; that one stops.
  const TScopedTransferLimits hook({{}, [calls = 0](std::size_t wanted) mutable {
                                      if (++calls == 2) {
                                        std::fputs("writing\n", stdout);
                                        std::fflush(stdout);
                                        for (;;) ::pause();
                                      }
                                      return wanted / 2;
                                    }});
  ModalScript save({FileDialog(target)});
  save.Run([&] { ClickForm1("Button3"); });
  return 3;  // not reached while the write stops
}

}  // namespace

void TWindowFaultsTest::killedInTheMiddleOfAWriteLeavesNothing_data() {
  QTest::addColumn<int>("signal");
  QTest::addColumn<bool>("fuse");
  QTest::newRow("logout (SIGTERM), tmpfs") << int{SIGTERM} << false;
  QTest::newRow("closed terminal (SIGHUP), tmpfs") << int{SIGHUP} << false;
  QTest::newRow("logout (SIGTERM), FUSE") << int{SIGTERM} << true;
  QTest::newRow("Ctrl-C (SIGINT), FUSE") << int{SIGINT} << true;
  QTest::newRow("quit (SIGQUIT), FUSE") << int{SIGQUIT} << true;
  QTest::newRow("kill -USR1, FUSE") << int{SIGUSR1} << true;
  QTest::newRow("broken pipe (SIGPIPE), FUSE") << int{SIGPIPE} << true;
  QTest::newRow("alarm (SIGALRM), FUSE") << int{SIGALRM} << true;
  QTest::newRow("CPU time limit (SIGXCPU), FUSE") << int{SIGXCPU} << true;
  QTest::newRow("abort (SIGABRT), FUSE") << int{SIGABRT} << true;
  QTest::newRow("real-time (SIGRTMIN), FUSE") << int{SIGRTMIN} << true;
  QTest::newRow("real-time (SIGRTMAX), FUSE") << int{SIGRTMAX} << true;
#ifdef __x86_64__
  QTest::newRow("the C library's real-time signal 32, FUSE") << 32 << true;
#endif
}

void TWindowFaultsTest::killedInTheMiddleOfAWriteLeavesNothing() {
  QFETCH(int, signal);
  QFETCH(bool, fuse);
  TScene scene;
  std::unique_ptr<TFuseMount> fuseMount;
  try {
    RequireRoot();
    MakeFolder(scene.scratch / "mounted");
    if (fuse) {
      MakeFolder(scene.scratch / "fuse-source");
      fuseMount =
          std::make_unique<TFuseMount>(scene.scratch / "fuse-source", scene.scratch / "mounted");
    } else {
      scene.mount = std::make_unique<TTmpfsMount>(scene.scratch / "mounted", "size=8m");
    }
  } catch (const ENotPossibleHere& e) {
    QSKIP(e.what());
  }
  const fs::path folder = scene.scratch / "mounted";
  scene.PlaceEarlier(folder / "image.bin");

  int output[2];
  QCOMPARE(::pipe(output), 0);
  const std::string self = QCoreApplication::applicationFilePath().toStdString();
  const pid_t child = ::fork();
  QVERIFY(child >= 0);
  if (child == 0) {
    ::dup2(output[1], 1);
    ::close(output[0]);
    StartAsFromATerminal();
    ::execl(self.c_str(), self.c_str(), UnpackUntilKilled, scene.good.c_str(),
            scene.failing.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(output[1]);
  char said[16] = {};
  ssize_t n = 0;
  while ((n = ::read(output[0], said, sizeof said - 1)) < 0 && errno == EINTR) {
  }
  ::close(output[0]);
  if (std::string(said) != "writing\n") {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    QFAIL("the window did not start writing");
  }
  // A named temporary file on FUSE, none to be seen on tmpfs.
  QCOMPARE(LeftoverTemporaries(folder).size(), std::size_t{fuse ? 1u : 0u});

  QCOMPARE(::kill(child, signal), 0);
  int status = 0;
  QCOMPARE(::waitpid(child, &status, 0), child);
  QVERIFY(WIFSIGNALED(status));
  QCOMPARE(WTERMSIG(status), signal);
  QCOMPARE(LeftoverTemporaries(folder), std::vector<std::string>{});
  QVERIFY(ReadAll(scene.failing) == *scene.earlier);
}

namespace {

// A signal mask from /proc/PID/status ("SigCgt:", "SigIgn:"), or 0 while it cannot be read.
unsigned long long SignalMask(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size()), nullptr, 16);
  return 0;
}

unsigned long long Bit(int signal) { return 1ULL << (signal - 1); }

}  // namespace

// The window program's own entry ignores the file-size signal and catches every signal that
// would end it (a logout, a closed terminal, Ctrl-C, quit, a broken pipe, timers, user, fault and
// real-time signals), and still dies of them when idle.
void TWindowFaultsTest::windowProgramIsSetUpForWriting() {
  const pid_t window = ::fork();
  QVERIFY(window >= 0);
  if (window == 0) {
    StartAsFromATerminal();
    ::execl(KTR_WINDOW_PROGRAM, KTR_WINDOW_PROGRAM, nullptr);
    ::_exit(127);
  }
  unsigned long long ending = 0;
  for (const int signal :
       {SIGHUP,    SIGINT,       SIGQUIT,      SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
        SIGFPE,    SIGUSR1,      SIGSEGV,      SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
        SIGSTKFLT, SIGXCPU,      SIGVTALRM,    SIGPROF, SIGIO,   SIGPWR,  SIGSYS,
        SIGRTMIN,  SIGRTMIN + 1, SIGRTMAX - 1, SIGRTMAX})
    ending |= Bit(signal);
#ifdef __x86_64__
  // The two real-time signals that the C library keeps for itself.
  ending |= Bit(32) | Bit(33);
#endif
  unsigned long long caught = 0;
  for (int tries = 0; tries < 500 && (caught & ending) != ending; ++tries) {
    QTest::qWait(10);
    caught = SignalMask(window, "SigCgt:");
  }
  const unsigned long long ignored = SignalMask(window, "SigIgn:");
  ::kill(window, SIGTERM);
  int status = 0;
  QCOMPARE(::waitpid(window, &status, 0), window);
  QCOMPARE(caught & ending, ending);
  QCOMPARE(ignored & Bit(SIGXFSZ), Bit(SIGXFSZ));
  QVERIFY(WIFSIGNALED(status));
  QCOMPARE(WTERMSIG(status), SIGTERM);
}

int main(int argc, char** argv) {
  // As the program's own entry does.
  platform::PrepareProcessForWriting();
  TApplication application(argc, argv);
  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  if (argc == 4 && std::string(argv[1]) == UnpackUntilKilled)
    return UnpackUntilKilledMain(argv[2], argv[3]);
  TWindowFaultsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "window_faults_test.moc"
