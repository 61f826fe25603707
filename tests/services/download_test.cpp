#include "services/download.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "deep_directory.h"
#include "file_owners.h"
#include "host/process_state.h"
#include "http_fixture.h"
#include "platform/file_size_signal.h"
#include "platform/sha256.h"
#include "scratch_dir.h"

namespace {

using std::chrono_literals::operator""s;
using std::chrono_literals::operator""ms;

std::string patternBytes(size_t count) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(qztest::fixturePatternByte(i));
  return bytes;
}

web::DownloadOptions withMaxSize(uint64_t maxSize) {
  web::DownloadOptions options;
  options.max_size = maxSize;
  return options;
}

web::DownloadOptions withSize(uint64_t size) {
  web::DownloadOptions options;
  options.size = size;
  return options;
}

web::DownloadOptions withDigest(std::string digest) {
  web::DownloadOptions options;
  options.sha256 = std::move(digest);
  return options;
}

web::DownloadOptions post(std::string body) {
  web::DownloadOptions options;
  options.method = "POST";
  options.body = std::move(body);
  return options;
}

class DownloadTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    web::setDownloadTestSettings({"", 15000ms, 1s});
  }

  static web::DownloadResult wait(const web::DownloadRequest& request) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    web::DownloadResult result;
    while (!request.result(result)) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "download did not finish";
        break;
      }
      std::this_thread::sleep_for(1ms);
    }
    return result;
  }

  web::DownloadResult download(const std::string& url, web::DownloadOptions options = {},
                               const std::string& destination = "out") {
    return wait(*web::startDownload(url, path(destination), std::move(options)));
  }

  // Nothing but the named files is in the directory (no work file left behind).
  void expectOnly(std::initializer_list<std::string> names) const {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) found.insert(entry.path().filename());
    EXPECT_EQ(found, std::set<std::string>(names));
  }

  qztest::HttpFixture server;
};

TEST_F(DownloadTest, ReplacesTheDestinationWithTheWholeBody) {
  writeText("out", "old");
  const std::string body = patternBytes(300000);
  const Sha256Hex digest = sha256Digest(body);
  const auto request =
      web::startDownload(server.url("/bytes?n=300000"), path("out"), withDigest(std::string(sha256HexView(digest))));
  const web::DownloadResult result = wait(*request);
  EXPECT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.size, 300000u);
  EXPECT_EQ(result.status, 200u);
  EXPECT_EQ(request->progress(), 300000u);
  EXPECT_EQ(readText("out"), body);
  expectOnly({"out"});
}

struct FailureCase {
  std::string path;
  web::DownloadOptions options;
  std::string message;
  uint32_t status;
};

TEST_F(DownloadTest, EachFailureLeavesTheDestinationAsItWas) {
  const FailureCase cases[] = {
      {"/status?code=404", {}, "server returned HTTP 404", 404},
      {"/bytes?n=100", withMaxSize(99), "download exceeds its size limit", 200},
      {"/bytes?n=100&length=no", withMaxSize(99), "download exceeds its size limit", 200},
      {"/bytes?n=100", withSize(99), "download size does not match", 200},
      {"/bytes?n=100&length=no", withSize(99), "download size does not match", 200},
      {"/declare?n=100&send=10", {}, "download ended before its declared size", 200},
      {"/chunked?n=1024&cut=data", {}, "HTTP read failed (18)", 200},
      {"/chunked?n=1024&cut=last", {}, "HTTP read failed (18)", 200},
      {"/bytes?n=100", withDigest(std::string(64, '0')), "download SHA-256 does not match", 200},
      {"/redirect?to=ftp://127.0.0.1/x", {}, "HTTP send failed (1)", 0},
      {"/stall", {}, "HTTP read failed (28)", 200},
  };
  for (const FailureCase& c : cases) {
    writeText("out", "old content");
    const web::DownloadResult result = download(server.url(c.path), c.options);
    EXPECT_FALSE(result.ok) << c.path;
    EXPECT_EQ(result.message, c.message) << c.path;
    EXPECT_EQ(result.status, c.status) << c.path;
    EXPECT_EQ(readText("out"), "old content") << c.path;
    expectOnly({"out"});
  }
}

// With SIGXFSZ handled as qz has it, a body that meets the file-size limit fails the write, not the process.
TEST_F(DownloadTest, ABodyPastTheFileSizeLimitFailsAndLeavesTheDestinationAsItWas) {
  writeText("out", "old content");
  ignoreFileSizeSignal();
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 100000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const web::DownloadResult result = download(server.url("/bytes?n=300000"));
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.message.empty());
  EXPECT_EQ(readText("out"), "old content");
  expectOnly({"out"});
}

// A body that stops before its framing says it is whole never replaces an earlier download.
TEST_F(DownloadTest, ACutChunkedBodyOrAResetLeavesTheEarlierDownloadInPlace) {
  const web::DownloadResult whole = download(server.url("/chunked?n=1024"));
  ASSERT_TRUE(whole.ok) << whole.message;
  ASSERT_EQ(readText("out"), patternBytes(1024));
  for (const char* cut : {"/chunked?n=1024&cut=data", "/chunked?n=1024&cut=last", "/reset?n=512"}) {
    const web::DownloadResult result = download(server.url(cut));
    EXPECT_FALSE(result.ok) << cut;
    EXPECT_NE(result.message.find(" failed ("), std::string::npos) << cut << ": " << result.message;
    EXPECT_EQ(readText("out"), patternBytes(1024)) << cut;
    expectOnly({"out"});
  }
}

TEST_F(DownloadTest, ADeclaredLengthOverTheLimitFailsBeforeAnyWorkFile) {
  // The limit is one byte below the size: with a work file the fixture's large body would start arriving.
  const web::DownloadResult result = download(server.url("/bytes?n=100000000"), withMaxSize(99999999), "sub/out");
  EXPECT_EQ(result.message, "download exceeds its size limit");
  const web::DownloadResult missing = download(server.url("/bytes?n=10"), {}, "sub/out");
  EXPECT_EQ(missing.message, "Download work-file creation failed (2)");
  EXPECT_EQ(missing.status, 200u);
}

TEST_F(DownloadTest, ADestinationThatIsNoRegularFileIsLeftAsItWas) {
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  const std::pair<const char*, const char*> cases[] = {{"pipe", "Destination replacement failed (22)"},
                                                       {"folder", "Destination replacement failed (21)"}};
  for (const auto& [destination, message] : cases) {
    const web::DownloadResult result = download(server.url("/bytes?n=10"), {}, destination);
    EXPECT_FALSE(result.ok) << destination;
    EXPECT_EQ(result.message, message) << destination;
  }
  EXPECT_EQ(std::filesystem::status(dir / "pipe").type(), std::filesystem::file_type::fifo);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
  expectOnly({"pipe", "folder"});
}

// As a save through system.write_file_atomic: the file the links lead to is replaced, and they stay links.
TEST_F(DownloadTest, ADestinationBehindLinksIsReplacedAndTheLinksStay) {
  std::filesystem::create_directory(dir / "real");
  writeText("real/out", "old");
  ASSERT_EQ(chmod(path("real/out").c_str(), 0640), 0);
  std::filesystem::create_symlink("real/out", dir / "link");
  std::filesystem::create_symlink("link", dir / "link2");
  for (const char* destination : {"link2", "real/out"}) {
    writeText("real/out", "old");
    const web::DownloadResult result = download(server.url("/bytes?n=1000"), {}, destination);
    EXPECT_TRUE(result.ok) << destination << ": " << result.message;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link2"));
    EXPECT_TRUE(readText("real/out") == patternBytes(1000)) << destination;
    struct stat info;
    ASSERT_EQ(stat(path("real/out").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u) << destination;
    expectOnly({"link", "link2", "real"});
  }
}

// Mode 0444 has no write bit for anyone, so the destination is refused for root as well.
TEST_F(DownloadTest, AReadOnlyDestinationIsRefusedAndKept) {
  writeText("ro", "old");
  ASSERT_EQ(chmod(path("ro").c_str(), 0444), 0);
  std::filesystem::create_symlink("ro", dir / "link");
  for (const char* destination : {"ro", "link"}) {
    const web::DownloadResult result = download(server.url("/bytes?n=1000"), {}, destination);
    EXPECT_FALSE(result.ok) << destination;
    EXPECT_EQ(result.message, "file is read-only") << destination;
    EXPECT_EQ(result.status, 200u) << destination;
    EXPECT_TRUE(readText("ro") == "old") << destination;
    expectOnly({"ro", "link"});
  }
}

// The work file of a destination whose name is near the system's 255-byte limit gets a shorter name.
TEST_F(DownloadTest, DestinationNamesUpToTheSystemLimitAreSaved) {
  const std::string cjk = "\u6587";
  const auto repeated = [](const std::string& unit, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += unit;
    return text;
  };
  for (const std::string& name : {std::string(255, 'd'), repeated(cjk, 85), repeated(cjk, 82), std::string("out")}) {
    writeText(name, "old");
    const web::DownloadResult result = download(server.url("/bytes?n=1000"), {}, name);
    EXPECT_TRUE(result.ok) << name.size() << ": " << result.message;
    EXPECT_TRUE(readText(name) == patternBytes(1000)) << name.size();
    expectOnly({name});
    std::filesystem::remove(path(name));
  }
  const web::DownloadResult tooLong = download(server.url("/bytes?n=1000"), {}, std::string(256, 'd'));
  EXPECT_EQ(tooLong.message, "Download work-file creation failed (36)");
  expectOnly({});
}

// The destination's own path is longer than one system call takes; it is reached through its directory.
TEST_F(DownloadTest, AShortNameInADirectoryNearThePathLengthLimitIsSaved) {
  const qztest::DeepDirectory deep(dir, 4090);
  for (int round = 0; round < 2; ++round) {
    const web::DownloadResult result =
        wait(*web::startDownload(server.url("/bytes?n=" + std::to_string(1000 + round)), deep / "a.txt", {}));
    EXPECT_TRUE(result.ok) << result.message;
    EXPECT_TRUE(deep.read("a.txt") == patternBytes(1000 + round));
    EXPECT_EQ(deep.entries(), 1u);
  }
}

// Another user's file that root replaces stays that user's, with its group and bits: a group member could no
// longer write it otherwise.
TEST_F(DownloadTest, TheReplacedFileKeepsItsOwnerGroupAndBits) {
  if (geteuid() != 0) GTEST_SKIP() << "only root makes another user's file";
  writeText("theirs", "old");
  ASSERT_TRUE(qztest::makeGroupWritableFile(path("theirs")));
  const web::DownloadResult result = download(server.url("/bytes?n=1000"), {}, "theirs");
  EXPECT_TRUE(result.ok) << result.message;
  EXPECT_EQ(qztest::ownershipOf(path("theirs")), qztest::kGroupWritableFile);
  EXPECT_TRUE(readText("theirs") == patternBytes(1000));
}

TEST_F(DownloadTest, AnUndeclaredBodyMayFillTheLimitExactly) {
  const web::DownloadResult result = download(server.url("/bytes?n=5000&length=no"), withMaxSize(5000));
  EXPECT_TRUE(result.ok) << result.message;
  EXPECT_EQ(readText("out"), patternBytes(5000));
  const web::DownloadResult empty = download(server.url("/bytes?n=0"), withSize(0), "empty");
  EXPECT_TRUE(empty.ok) << empty.message;
  EXPECT_TRUE(std::filesystem::exists(path("empty")));
  EXPECT_EQ(std::filesystem::file_size(path("empty")), 0u);
}

TEST_F(DownloadTest, PostSendsJsonAndNoCredentialsOrFragmentReachTheServer) {
  ASSERT_TRUE(download(server.url("/echo"), post("{\"a\":1}")).ok);
  EXPECT_EQ(readText("out").substr(0, 5), "POST\n");
  EXPECT_NE(readText("out").find("content-type: application/json\n"), std::string::npos);
  EXPECT_EQ(readText("out").find("expect:"), std::string::npos);
  EXPECT_EQ(readText("out").substr(readText("out").size() - 7), "{\"a\":1}");
  ASSERT_TRUE(download(server.url("/echo"), post("")).ok);
  EXPECT_NE(readText("out").find("content-type: application/json\n"), std::string::npos);
  const std::string withCredentials = "http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/echo#part";
  ASSERT_TRUE(download(withCredentials).ok);
  EXPECT_EQ(readText("out").substr(0, 4), "GET\n");
  EXPECT_EQ(readText("out").find("content-type"), std::string::npos);
  EXPECT_EQ(readText("out").find("authorization"), std::string::npos);
  EXPECT_EQ(readText("out").find("part"), std::string::npos);
}

TEST_F(DownloadTest, FollowsRedirectsAndSurvivesASlowDrip) {
  const web::DownloadResult redirected = download(server.url("/redirect?to=/bytes%3Fn%3D10&code=301"));
  EXPECT_TRUE(redirected.ok) << redirected.message;
  EXPECT_EQ(readText("out"), patternBytes(10));
  const web::DownloadResult dripped = download(server.url("/bytes?n=30&chunk=10&delay=250"));
  EXPECT_TRUE(dripped.ok) << dripped.message;
  EXPECT_EQ(dripped.size, 30u);
}

TEST_F(DownloadTest, TheLaterOfTwoDownloadsWinsAndPollersSeeOnlyWholeFiles) {
  writeText("out", "old");
  const auto slow = web::startDownload(server.url("/bytes?n=3000&chunk=1000&delay=400"), path("out"), {});
  // The fast one starts once the slow one is under way, and ends first: the slow one still has 800 ms to go,
  // room for a loaded machine's connection and flush to disk.
  while (slow->progress() == 0 && !slow->ready()) std::this_thread::sleep_for(1ms);
  const auto fast = web::startDownload(server.url("/bytes?n=2000"), path("out"), {});
  const std::string later = patternBytes(3000);
  const std::string earlier = patternBytes(2000);
  while (!slow->ready()) {
    const std::string seen = readText("out");
    ASSERT_TRUE(seen == "old" || seen == earlier || seen == later) << seen.size();
  }
  EXPECT_TRUE(wait(*fast).ok);
  EXPECT_TRUE(wait(*slow).ok);
  EXPECT_EQ(readText("out"), later);
  expectOnly({"out"});
}

TEST_F(DownloadTest, ARequestLetGoStillCompletesIntoItsAbsoluteDestination) {
  const std::filesystem::path original = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  std::weak_ptr<web::DownloadRequest> watched;
  {
    auto request = web::startDownload(server.url("/bytes?n=3000&chunk=1000&delay=50"), "relative", {});
    std::filesystem::create_directory(dir / "elsewhere");
    std::filesystem::current_path(dir / "elsewhere");
    watched = request;
  }
  EXPECT_TRUE(watched.expired());
  for (int i = 0; i < 3000 && readText("relative").size() != 3000; ++i) std::this_thread::sleep_for(5ms);
  std::filesystem::current_path(original);
  EXPECT_EQ(readText("relative"), patternBytes(3000));
}

TEST_F(DownloadTest, HttpsIsTrustedOnlyThroughTheGivenAuthority) {
  const std::optional<qztest::TlsFiles> tls = qztest::makeLocalCertificate(dir.string());
  ASSERT_TRUE(tls) << "openssl could not make a certificate";
  qztest::HttpFixture secure(tls);
  const web::DownloadResult untrusted = download(secure.url("/bytes?n=10"));
  EXPECT_EQ(untrusted.message, "HTTP send failed (60)");
  web::setDownloadTestSettings({tls->certificate, 15000ms, 1s});
  const web::DownloadResult trusted = download(secure.url("/bytes?n=10"));
  EXPECT_TRUE(trusted.ok) << trusted.message;
  EXPECT_EQ(readText("out"), patternBytes(10));
  // A body that only the connection's end ends is whole only when TLS says the end was meant.
  const web::DownloadResult cut = download(secure.url("/bytes?n=20&length=no"));
  EXPECT_EQ(cut.message, "HTTP read failed (18)");
  EXPECT_EQ(readText("out"), patternBytes(10));
  const web::DownloadResult closed = download(secure.url("/bytes?n=20&length=no&notify=yes"));
  EXPECT_TRUE(closed.ok) << closed.message;
  EXPECT_EQ(readText("out"), patternBytes(20));
  expectOnly({"out", "fixture-cert.pem", "fixture-key.pem"});
}

// Downloads speak HTTP/1.1 only, even to a server that offers HTTP/2: there a stream reset with NO_ERROR
// before the body's end would end the body as if it were whole. A server of HTTP/2 alone is refused cleanly;
// one that speaks both serves the whole body over HTTP/1.1.
TEST_F(DownloadTest, AnHttp2ServerNeverEndsABodyEarlyByResettingItsStream) {
  const std::optional<qztest::TlsFiles> tls = qztest::makeLocalCertificate(dir.string());
  ASSERT_TRUE(tls) << "openssl could not make a certificate";
  web::setDownloadTestSettings({tls->certificate, 15000ms, 1s});
  writeText("out", "old");
  qztest::Http2Fixture http2Only(*tls, "h2");
  const web::DownloadResult refused = download(http2Only.url("/?n=20000&cut=5000"));
  EXPECT_FALSE(refused.ok) << refused.size << " bytes";
  EXPECT_EQ(refused.message.rfind("HTTP ", 0), 0u) << refused.message;
  EXPECT_TRUE(readText("out") == "old") << readText("out").size() << " bytes";
  expectOnly({"out", "fixture-cert.pem", "fixture-key.pem"});
  qztest::Http2Fixture both(*tls, "h2,http/1.1");
  const web::DownloadResult whole = download(both.url("/?n=20000&cut=5000"));
  EXPECT_TRUE(whole.ok) << whole.message;
  EXPECT_EQ(whole.size, 20000u);
  EXPECT_TRUE(readText("out") == patternBytes(20000)) << readText("out").size() << " bytes";
  expectOnly({"out", "fixture-cert.pem", "fixture-key.pem"});
}

TEST(DownloadCore, RefusesWhatItCannotSendBeforeAnyConnection) {
  web::DownloadState state;
  const struct {
    const char* url;
    const char* destination;
    const char* message;
  } cases[] = {
      {"", "/tmp/x", "URL or destination is not valid UTF-8"},
      {"http://127.0.0.1/", "/tmp/\xff", "URL or destination is not valid UTF-8"},
      {"ftp://127.0.0.1/", "/tmp/x", "URL must use HTTP or HTTPS"},
      {"http://[::1", "/tmp/x", "URL parsing failed (22)"},
      {"http://127.0.0.1:1/", "/tmp/x", "HTTP send failed (7)"},
  };
  for (const auto& c : cases) {
    const web::DownloadResult result = web::performDownload(state, c.url, c.destination, {}, {});
    EXPECT_EQ(result.message, c.message) << c.url;
    EXPECT_EQ(result.status, 0u);
  }
}

// A finalizer may start a download while the main state closes; no thread starts for it then.
TEST(DownloadCore, OnceTheHostShutsDownADownloadFinishesAtOnceWithoutAThread) {
  beginProcessShutdown();
  const auto request = web::startDownload("http://127.0.0.1:1/", ::testing::TempDir() + "/never", {});
  ASSERT_TRUE(request->ready());
  web::DownloadResult result;
  ASSERT_TRUE(request->result(result));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "download thread failed: the process is shutting down");
}

}  // namespace
