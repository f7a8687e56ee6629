// The quillmark account and skin commands, run as a separate program against the
// loopback stand-ins (QM_SERVICES_BASE), with their own preferences and key folders.
#include <signal.h>

#include <map>

#include "account_fixture.h"
#include "build_settings.h"
#include "skins/skin_picture.h"
#include "support/child_process.h"

namespace {

// What one finished command left behind; exit stays -1 until finish fills it in.
struct Ran {
  int exit = -1;
  std::string out;
  std::string err;
};

// Runs the built program and collects its output. start and finish are separate so that a test can
// act on the program while it runs. Runs share out.txt and err.txt, so one must be finished before
// the next is started.
class CliTest : public AccountTest {
 protected:
  std::map<std::string, std::string> env() {
    return {{"QM_SERVICES_BASE", services.baseUrl()},
            {"QM_LAUNCHER_PREFS", prefs()},
            {"XDG_CONFIG_HOME", dir.path() + "config"},
            {"HOME", dir.path() + "home"}};
  }

  // Starts quillmark; its output goes to files in the temporary folder.
  pid_t start(const std::vector<std::string>& args, std::map<std::string, std::string> vars) {
    child::Options o;
    o.program = std::string(QM_BINARY_DIR) + "/quillmark";
    EXPECT_TRUE(fileExists(o.program)) << o.program << " is built with the tests";
    o.arguments = args;
    // Nothing of the launcher's own settings leaks in from the test's environment.
    o.environment = child::environmentWithout([&](const std::string& name) {
      // Names in vars are dropped as well, so none appears twice with two values. Dropping
      // everything that begins with QM_ also means that a variable a test erased from env() can't
      // return from the surrounding environment.
      return name.rfind("QM_", 0) == 0 || name == "XDG_CONFIG_HOME" || name == "HOME" || name == "LC_ALL" ||
             vars.count(name) != 0;
    });
    o.environment.push_back("LC_ALL=C");  // its sentences in English, whatever the machine speaks
    for (auto& [name, value] : vars) {
      o.environment.push_back(name + "=" + value);
    }
    // With no input to read, a command can't sit waiting for someone at the keyboard.
    o.input = "/dev/null";
    o.output = dir.path() + "out.txt";
    o.errors = dir.path() + "err.txt";
    o.fileMode = 0600;
    return child::start(o);
  }

  Ran finish(pid_t pid) {
    Ran ran;
    child::End end = child::waitFor(pid, 60, "quillmark");
    // A death by signal is reported the way shells do, so SIGINT (2) gives 130 and can't be
    // mistaken for the program's own exit code 1.
    ran.exit = end.exited ? end.code : 128 + end.signal;
    ran.out = dir.read("out.txt");
    ran.err = dir.read("err.txt");
    for (const std::string& secret : services.secretsIssued()) {
      EXPECT_EQ(ran.out.find(secret), std::string::npos) << "a token was printed";
      EXPECT_EQ(ran.err.find(secret), std::string::npos) << "a token was printed";
    }
    return ran;
  }

  Ran run(const std::vector<std::string>& args) { return finish(start(args, env())); }

  void expectNoTokenOnDisk() {
    std::string text = dir.read("prefs/account.dat");
    for (const std::string& secret : services.secretsIssued()) {
      EXPECT_EQ(text.find(secret), std::string::npos) << "account.dat holds a token in the clear";
    }
  }
};

// Compares decoded pictures, because two PNG files with the same pixels can differ in their bytes.
// A picture that doesn't load makes the answer false.
bool samePixels(const std::string& a, const std::string& b) {
  SkinPicture pa;
  SkinPicture pb;
  std::string error;
  return loadSkinPicture(a, pa, error) && loadSkinPicture(b, pb, error) && pa.width == pb.width &&
         pa.height == pb.height && pa.pixels == pb.pixels;
}

}  // namespace

// One account's life from start to end. Each command is a new process, so what it knows of the
// ones before has to come from the files in the preferences and key folders; the order of the
// steps matters.
TEST_F(CliTest, SignInUploadResetAndSignOut) {
  Ran none = run({"account", "status"});
  EXPECT_EQ(none.exit, 1);
  EXPECT_NE(none.out.find("Not signed in."), std::string::npos) << none.out;

  services.scriptPolls({"authorization_pending"});
  Ran signIn = run({"account", "sign-in"});
  EXPECT_EQ(signIn.exit, 0) << signIn.out << signIn.err;
  EXPECT_NE(signIn.out.find("To sign in, open https://www.microsoft.com/link and type the code QMTE5T42"),
            std::string::npos)
      << signIn.out;
  // The quick states in between are printed when the command's polling sees them.
  EXPECT_NE(signIn.out.find("Signed in as Quill_Tester."), std::string::npos) << signIn.out;
  // Readable and writable by the owner alone, for the account file and for the key that seals its
  // token.
  EXPECT_EQ(fileMode(prefs() + "account.dat"), 0600);
  EXPECT_EQ(fileMode(dir.path() + "config/Quillmark/seal.key"), 0600);
  expectNoTokenOnDisk();

  Ran status = run({"account", "status", "--json"});
  EXPECT_EQ(status.exit, 0) << status.err;
  // Parsing without exceptions turns bad output into a value that isn't an object, so the next
  // line fails and shows the text instead of throwing.
  nlohmann::json report = nlohmann::json::parse(status.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << status.out;
  EXPECT_EQ(report["state"], "SignedIn");
  EXPECT_EQ(report["signedIn"], true);
  EXPECT_EQ(report["offline"], false);
  EXPECT_EQ(report["name"], "Quill_Tester");
  EXPECT_EQ(report["uuid"], "0f1e2d3c4b5a49788796a5b4c3d2e1f0");
  expectNoTokenOnDisk();

  // An old 64 x 32 skin goes up in the 64 x 64 layout, as from the skin screen.
  std::string old = standin::skinPng(71, 32);
  std::string file = dir.write("my skin.png", old);
  Ran upload = run({"skin", "upload", file, "--slim"});
  EXPECT_EQ(upload.exit, 0) << upload.out << upload.err;
  EXPECT_NE(upload.out.find("Sending your skin to Minecraft…"), std::string::npos) << upload.out;
  EXPECT_NE(upload.out.find("Done! Your new skin shows on Java servers and in the game."), std::string::npos);
  std::vector<standin::ReceivedUpload> uploads = services.uploads();
  // Has to stop the test on failure, since the lines below read uploads[0].
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].variant, "slim");
  SkinPicture sent;
  SkinPicture original;
  std::string error;
  ASSERT_TRUE(loadSkinPicture(uploads[0].png, sent, error));
  ASSERT_TRUE(loadSkinPicture(old, original, error));
  EXPECT_EQ(sent.height, 64);
  // The expected picture is made from the original with the launcher's own layout conversion, so
  // this checks that the command applied it and that encoding kept every pixel.
  EXPECT_EQ(sent.pixels, toSquareLayout(original).pixels);
  EXPECT_TRUE(samePixels(dir.read("prefs/skin.png"), uploads[0].png));
  expectNoTokenOnDisk();

  // The command trusts only the system's authorities, so the default skin's picture on
  // the stand-in's HTTPS texture server can't be fetched: the game keeps the old skin,
  // and the command says so.
  Ran reset = run({"skin", "reset"});
  EXPECT_EQ(reset.exit, 1) << reset.out << reset.err;
  EXPECT_NE(reset.err.find("Your Java skin is back to the default, but the game still has your old skin"),
            std::string::npos)
      << reset.err;
  EXPECT_EQ(reset.out.find("Your skin is back to the default, on Java servers and in the game."), std::string::npos);
  // The service did carry out the reset; the exit code 1 above is about the picture that couldn't
  // be fetched afterwards.
  EXPECT_EQ(services.resets(), 1);
  EXPECT_TRUE(samePixels(dir.read("prefs/skin.png"), uploads[0].png));

  Ran signOut = run({"account", "sign-out"});
  EXPECT_EQ(signOut.exit, 0);
  EXPECT_NE(signOut.out.find("Signed out."), std::string::npos);
  EXPECT_FALSE(fileExists(prefs() + "account.dat"));
  EXPECT_FALSE(fileExists(prefs() + "skin.png"));

  // Being signed out gives exit code 1 even with --json, yet the report is still printed and can
  // be parsed.
  Ran after = run({"account", "status", "--json"});
  EXPECT_EQ(after.exit, 1);
  EXPECT_EQ(nlohmann::json::parse(after.out, nullptr, false)["signedIn"], false) << after.out;
}

TEST_F(CliTest, CtrlCCancelsTheSignIn) {
  // Keeps the sign-in unfinished, so the signal arrives while the command is still waiting.
  services.holdPolls();
  pid_t pid = start({"account", "sign-in"}, env());
  // kill treats 0 and -1 as groups of processes, so a failed start must not get as far as the
  // signal below.
  ASSERT_GT(pid, 0);
  // The code in the output shows that the sign-in is under way; a signal sent earlier could hit
  // the program before it was ready for it.
  ASSERT_TRUE(waitFor([&] { return dir.read("out.txt").find("QMTE5T42") != std::string::npos; }));
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  Ran ran = finish(pid);
  // Exit code 1 means the program handled the signal and ended by itself; killed by it, the result
  // would be 130.
  EXPECT_EQ(ran.exit, 1);
  EXPECT_NE(ran.err.find("Cancelled."), std::string::npos) << ran.err;
  EXPECT_FALSE(fileExists(prefs() + "account.dat"));
}

// Tells the two kinds of failure apart: 1 for a command that was understood but couldn't be done,
// 2 for a command line that makes no sense.
TEST_F(CliTest, FailuresAndUsage) {
  services.scriptPolls({"authorization_declined"});
  Ran declined = run({"account", "sign-in"});
  EXPECT_EQ(declined.exit, 1);
  EXPECT_NE(declined.err.find("The sign-in was turned down on the Microsoft page."), std::string::npos) << declined.err;

  Ran notSignedIn = run({"skin", "reset"});
  EXPECT_EQ(notSignedIn.exit, 1);
  EXPECT_NE(notSignedIn.err.find("Sign in first"), std::string::npos);

  Ran notAPicture = run({"skin", "upload", dir.write("x.png", "not a picture")});
  EXPECT_EQ(notAPicture.exit, 1);
  EXPECT_NE(notAPicture.err.find("That file isn't a PNG picture."), std::string::npos) << notAPicture.err;

  // Each line breaks one rule: a missing or unknown subcommand, an option the command doesn't
  // take, a missing file, an extra argument, an unknown option.
  struct Case {
    std::vector<std::string> args;
  } usage[] = {{{"account"}},        {{"account", "fly"}},         {{"account", "sign-in", "--json"}},
               {{"skin", "upload"}}, {{"skin", "reset", "extra"}}, {{"skin", "upload", "a.png", "--shiny"}}};
  for (const Case& c : usage) {
    EXPECT_EQ(run(c.args).exit, 2) << c.args.back();
  }
  // Covers the whole test: neither the reset without an account nor the file that isn't a picture
  // led to a request for the skins path.
  EXPECT_EQ(services.server().requestCount(standin::kSkinsPath), 0);
}

TEST_F(CliTest, BuildWithoutClientIdSaysSoWithoutAskingMicrosoft) {
  if (std::string(QM_BUILD_MS_CLIENT_ID).empty() == false) {
    GTEST_SKIP() << "this build has a client id; running the command would ask the real Microsoft";
  }
  std::map<std::string, std::string> vars = env();
  vars.erase("QM_SERVICES_BASE");
  Ran ran = finish(start({"account", "sign-in"}, vars));
  EXPECT_EQ(ran.exit, 1);
  EXPECT_NE(ran.err.find(kNoClientIdSentence), std::string::npos) << ran.err;
}
