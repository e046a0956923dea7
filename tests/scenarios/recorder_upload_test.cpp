// The recorder's clips on their way to a server that is away, breaks off, or counts wrongly; and updates by HTTP.

#ifdef DEVCOMM_RECORDER

#include "annexb_splitter.h"
#include "support/ftp_servers.h"
#include "support/process.h"
#include "support/recorder_tools.h"
#include "support/scratch_folder.h"
#include "support/scripted_server.h"
#include "support/server_process.h"

#include <devcomm/digest.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

struct Scratch : ScratchFolder
{
  Scratch()
  {
    chmod(path.c_str(), 0755);
    std::filesystem::create_directories(outbox);
  }
  const std::string outbox = path + "/data/outbox/";
};

// Names of the files in a folder that hold text in their name.
std::vector<std::string> files(const std::string& folder, const std::string& text)
{
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().find(text) != std::string::npos)
      names.push_back(entry.path().filename());
  return names;
}

std::string random_bytes(size_t count)
{
  std::mt19937 random(6);
  std::string bytes(count, '\0');
  std::generate(bytes.begin(), bytes.end(), [&] { return static_cast<char>(random()); });
  return bytes;
}

// An FTP server with one file, that breaks off its first session halfway and the second before it acknowledges, and
// in the third one adds a byte to what it has acknowledged.
struct UnreliableServer
{
  // A session.
  void operator()(ScriptedPeer& peer)
  {
    ++session;
    peer.Send("220 hello\r\n");
    bool goesOn = true;
    for (std::string line = peer.Line(); goesOn && !line.empty(); line = goesOn ? peer.Line() : "")
    {
      const std::string verb = line.substr(0, line.find(' '));
      if (verb == "LIST" || verb == "STOR" || verb == "APPE")
        goesOn = transfer(peer, verb);
      else
        peer.Send(verb == "USER"   ? "331 password\r\n"
                  : verb == "PASS" ? "230 welcome\r\n"
                  : verb == "CWD"  ? "250 there\r\n"
                  : verb == "PASV" ? passive
                                   : "200 yes\r\n");
    }
  }

  bool transfer(ScriptedPeer& peer, const std::string& verb)
  {
    peer.Send("150 go\r\n");
    Peer connection(accept(data.sock, nullptr, nullptr));
    if (verb == "LIST" && session > 1)
      connection.Send("-rw-r--r-- 1 recorder recorder " + std::to_string(received.size()) +
                      " Jan 1 00:00 held.bin\r\n");
    if (verb != "LIST")
    {
      const std::string bytes = connection.Receive(session == 1 ? size / 2 : size + 1);
      received = (verb == "STOR" ? "" : received) + bytes + (session == 3 ? "!" : "");
      transfers += verb + " " + std::to_string(bytes.size()) + "\n";
      EXPECT_EQ(access(path.c_str(), F_OK), 0) << "session " << session; // nobody has acknowledged anything
    }
    connection.Close();
    return (verb == "LIST" || session > 2) && peer.Send("226 whole\r\n");
  }

  const std::string path;
  const size_t size;
  LoopbackListener data{};
  const std::string passive =
      "227 =(127,0,0,1," + std::to_string(data.port / 256) + "," + std::to_string(data.port % 256) + ")\r\n";
  int session = 0;
  std::string received{};
  std::string transfers{};
};

// Waits out the uploader's longest pause between two tries.
template <typename Condition>
bool patiently(Condition condition)
{
  return eventually(condition) || eventually(condition) || eventually(condition) || eventually(condition);
}

int key_frames(int port)
{
  const std::string status = recorderctl(port, {"status"}).output;
  const size_t at = status.find("key frames ");
  return at == std::string::npos ? 0 : atoi(status.c_str() + at + strlen("key frames "));
}

std::string upload_to(const std::string& user, const std::string& password, int port)
{
  return "--upload=ftp://" + user + ":" + password + "@127.0.0.1:" + std::to_string(port) + "/clips";
}

} // namespace

TEST(RecorderUploadTest, AFileStaysUntilAServerThatBreaksOffHasAcknowledgedAllOfIt)
{
  const Scratch scratch;
  const std::string file = random_bytes(200000);
  std::ofstream(scratch.outbox + "held.bin", std::ios::binary) << file;
  std::ofstream(scratch.outbox + "half.part") << "left behind by a crash";
  UnreliableServer ftp{scratch.outbox + "held.bin", file.size()};
  {
    const ScriptedServer server(std::ref(ftp));
    const RecorderProcess process(free_port(), {"--data", scratch.path + "/data", "--gps=/dev/null",
                                                upload_to("recorder", "secret", server.port)});
    EXPECT_TRUE(patiently([&] { return files(scratch.outbox, "").empty(); }));
    EXPECT_EQ(run(command(DEVCOMM_RECORDER, {"--data", scratch.path + "/data", "--seconds=1"})).errors,
              "recorder: another recorder uses the directory " + scratch.path + "/data\n");
  }
  EXPECT_EQ(ftp.transfers, "STOR 100000\nAPPE 100000\nAPPE 0\nSTOR 200000\n");
  EXPECT_TRUE(ftp.received == file);
}

TEST(RecorderUploadTest, ClipsAndEventsWaitForARealServerThatIsStoppedAndStarted)
{
  const Scratch scratch;
  const std::string served = scratch.path + "/pub/clips/";
  std::filesystem::create_directories(served);
  chmod(served.c_str(), 0777);
  const int ftpPort = free_port();
  const PeerSetup setup = set_up_vsftpd(scratch.path, ftpPort);
  if (!setup.missing.empty())
    GTEST_SKIP() << setup.missing;
  const int port = free_port();
  RecorderProcess process(port, {"--data", scratch.path + "/data",
                                 upload_to(setup.user, setup.password, ftpPort), "--gps-rate=10"});
  process.read_until(1, "enter: depot");
  EXPECT_TRUE(patiently([&] { return files(scratch.outbox, "-clip.h264").size() == 1; }));

  EXPECT_EQ(recorderctl(port, {"clip", "16"}).status, 1);
  EXPECT_TRUE(patiently([&] { return key_frames(port) >= 3; }));
  for (int round = 0; round < 2; ++round)
  {
    const std::string mark = "round " + std::to_string(round);
    EXPECT_EQ(recorderctl(port, {"mark", mark}).status, 0);
    std::string name = recorderctl(port, {"clip", "2"}).output;
    ASSERT_NE(name.find("-clip.h264\n"), std::string::npos) << name;
    name.pop_back();
    const std::string clip = contents(scratch.outbox + name);
    AnnexBSplitter splitter(clip.size());
    splitter.push(reinterpret_cast<const uint8_t*>(clip.data()), clip.size());
    AccessUnit unit = {};
    int keyFrames = 0;
    for (int frames = 0; splitter.next(unit) || splitter.finish(unit); keyFrames += unit.keyFrame ? 1 : 0)
      EXPECT_TRUE(frames++ > 0 || unit.keyFrame);
    EXPECT_EQ(keyFrames, 2);
    EXPECT_NE(process.read_until(1, " waiting\n").find(", outbox "), std::string::npos);

    const ServerProcess server(setup.arguments);
    ASSERT_TRUE(patiently([&] { return access((scratch.outbox + name).c_str(), F_OK) != 0; }));
    EXPECT_TRUE(contents(served + name) == clip);
    EXPECT_TRUE(patiently(
        [&]
        {
          std::string events;
          for (const std::string& file : files(served, "-events.txt"))
            events += contents(served + file);
          return events.find("\t" + mark + "\n") != std::string::npos;
        }));
  }
}

TEST(RecorderUploadTest, AnUploadAddressThatIsNoneIsRefusedWithoutRepeatingItsPassword)
{
  for (const char* address :
       {"http://u:secret@h", "ftp://h/dir", "ftp://secret@h", "ftp://:secret@h", "ftp://u:@h",
        "ftp://u:secret@", "ftp://u:secret@h:0", "ftp://u:secret@h:65536", "ftp://u:secret@h:2x",
        "ftp://u:secret@h/a\r\nDELE b", "ftp://u:secret567890123456789012345@h",
        "ftp://u:secret@h2345678901234567890123456789012"})
  {
    const Answer answer =
        run(command(DEVCOMM_RECORDER, {"--data=/nonexistent", std::string("--upload=") + address}));
    EXPECT_EQ(answer.status, 2) << address;
    EXPECT_EQ(answer.errors, "recorder: --upload needs ftp://user:password@host[:port][/dir]\n");
  }
}

TEST(RecorderUploadTest, AnUpdateIsBelievedOnlyWithItsMd5)
{
  const Scratch scratch;
  const std::string file = scratch.path + "/firmware";
  const std::string image = random_bytes(100000);
  char hex[33];
  ASSERT_EQ(GetMd5FromData(image.data(), static_cast<unsigned>(image.size()), hex), 0);
  std::string md5 = hex;
  for (char& c : md5)
    c = static_cast<char>(toupper(c));
  int images = 0; // requests for it
  ScriptedServer server(
      [&](ScriptedPeer& peer)
      {
        const std::string request = peer.Line();
        size_t from = 0;
        for (std::string line = peer.Line(); !line.empty(); line = peer.Line())
          if (line.find("bytes=") != std::string::npos)
            from = strtoul(line.c_str() + line.find('=') + 1, nullptr, 10);
        const bool wrong = request.find("/wrong") != std::string::npos;
        const bool isImage = request.find(".md5") == std::string::npos;
        const std::string whole = isImage ? image : (wrong ? std::string(32, '0') : md5) + "  firmware\n";
        const std::string rest = whole.substr(std::min(from, whole.size()));
        const bool cut = isImage && !wrong && ++images == 1;
        peer.Send("HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(rest.size()) +
                  "\r\n\r\n" + (cut ? rest.substr(0, rest.size() / 2) : rest));
      });
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port);
  const auto updated = [&](const std::string& path)
  {
    return run(command(DEVCOMM_RECORDERCTL, {"update", url + path, file}));
  };

  std::ofstream(file) << "the one before";
  Answer answer = updated("/wrong");
  EXPECT_EQ(answer.errors, "recorderctl: wrong MD5 of " + url + "/wrong\n");
  EXPECT_EQ(answer.status, 1);
  EXPECT_TRUE(files(scratch.path, ".part").empty());
  std::ofstream(file + ".part") << std::string(2 * image.size(), 'x'); // left by a download of another
  answer = updated("/cut");
  EXPECT_EQ(answer.errors, "recorderctl: cannot download " + url + "/cut\n");
  EXPECT_EQ(contents(file), "the one before");
  const auto kept = std::filesystem::file_size(file + ".part");
  EXPECT_TRUE(kept > 0 && kept < image.size()) << kept;
  EXPECT_EQ(updated("/cut").status, 0);
  EXPECT_TRUE(contents(file) == image);
  EXPECT_TRUE(files(scratch.path, ".part").empty());
}

#endif
