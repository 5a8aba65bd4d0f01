// Integrity under tampering: a relay between the engine and a real sshd flips one byte of the
// server's stream after the key exchange, in a data packet whose layout is known (a 1000-byte
// echo: length, padding length, message, channel, data, padding, MAC) and in the packet after
// it. Whatever byte is hit, the session must end with the size or the MAC error (11 / 105),
// no changed byte may reach the channel's consumer, and nothing may hang. Every MAC we share
// with sshd is tried with a CTR cipher, and two MACs with each of two CBC ciphers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ssh/QBSSHClient.h"
#include "tests/ssh/handshake/SSHSocketDriver.h"
#include "tests/ssh/integrity/TamperingRelay.h"
#include "tests/support/Peers.h"

using namespace pelorin;
using namespace pelorin::testing;

namespace {

template <typename Table>
void EnableOnly(Table& settings, std::string_view name, std::string_view (*nameOf)(std::size_t)) {
  bool found = false;
  for (std::size_t i = 0; i < settings.size(); ++i) {
    settings[i].Enabled = nameOf(i) == name;
    found = found || settings[i].Enabled;
  }
  if (!found) throw std::runtime_error("unknown algorithm " + std::string(name));
}

struct Suite {
  std::string_view cipher;
  std::string_view mac;
  std::size_t macLength;  // bytes on the wire (RFC 4253 section 6.4, RFC 4418, OpenSSH's PROTOCOL)
};

// Offsets in the known 1000-byte data packet. Its payload is the message number, the channel
// and the data length (9 bytes) and the data; 4 + 1 + 1009 bytes need 10 bytes of padding to
// reach a multiple of both the 8- and the 16-byte block: 1024 bytes, then the MAC.
constexpr std::size_t kDataBytes = 1000;
constexpr std::size_t kPacketBytes = 1024;

struct Place {
  const char* field;
  std::size_t offset;  // from the packet's start; kPacketBytes + i is the MAC's byte i
};
const Place kPlaces[] = {
    {"length, first byte", 0},   {"length, second byte", 1}, {"length, third byte", 2},
    {"length, last byte", 3},    {"padding length", 4},      {"message number", 5},
    {"channel number", 8},       {"data length", 12},        {"first data byte", 14},
    {"middle of the data", 500}, {"last data byte", 1013},   {"first padding byte", 1014},
    {"last padding byte", 1023},
};

class Tampering : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sshd_ = new SshdPeer;
    echo_ = new EchoServerPeer;
  }
  static void TearDownTestSuite() {
    delete echo_;
    delete sshd_;
  }

  enum class Outcome { Caught, Missed, Hung, Failed };

  // One session: handshake and an echo channel through the relay, one round trip to settle
  // the stream, then the flip at `offset` of the next server packet while data keeps flowing.
  Outcome Trial(const Suite& suite, std::size_t offset, std::string& why) {
    TTamperingRelay relay(sshd_->Port());
    TKvSSHClient client;
    client.Versions = {qbSSH2};
    client.UserName = kTestUser;
    client.Password = kTestPassword;
    client.AuthenticationTypes = SSH_AUTH_PASSWORD;
    client.OnKeyValidate = [](TKvSSHClass&, TKvSSHKey&, bool& validate) { validate = true; };
    EnableOnly(client.CipherAlgorithms, suite.cipher,
               [](std::size_t i) { return kSSHCiphers[i].name; });
    EnableOnly(client.MacAlgorithms, suite.mac, [](std::size_t i) { return kSSHMacs[i].name; });
    EnableOnly(client.CompressionAlgorithms, "none",
               [](std::size_t i) { return kSSHCompressionAlgorithms[i]; });
    EnableOnly(client.KexAlgorithms, "diffie-hellman-group14-sha1",
               [](std::size_t i) { return kSSHKexAlgorithms[i].name; });
    TSSHSocketDriver driver(client, relay.Port());
    client.Open();
    if (!driver.RunUntil([&] { return client.Active(); }))
      return why = "login: " + driver.Describe(), Outcome::Failed;
    if (kSSHCiphers[std::size_t(client.Negotiated().CipherIn)].name != suite.cipher ||
        kSSHMacs[std::size_t(client.Negotiated().MacIn)].name != suite.mac)
      return why = "other algorithms negotiated", Outcome::Failed;

    TKvSSHTunnelList list;
    TKvLocalPortForwardSSHTunnel tunnel;
    tunnel.ToHost = "127.0.0.1";
    tunnel.ToPort = echo_->Port();
    tunnel.SetTunnelList(&list);
    client.SetTunnelList(&list);
    TKvSSHTunnelConnection* channel = nullptr;
    std::string echoed;
    tunnel.OnOpen = [&](TKvCustomSSHTunnel&, TKvSSHTunnelConnection& c) {
      channel = &c;
      c.OnData = [&echoed](TKvSSHTunnelConnection&, const void* b, int n) {
        echoed.append(static_cast<const char*>(b), n);
      };
    };
    tunnel.Open(nullptr);
    if (!driver.RunUntil([&] { return channel != nullptr; }))
      return why = "channel: " + driver.Describe(), Outcome::Failed;

    // The data stream: byte i is a function of i, so any changed byte shows.
    std::string sent;
    const auto sendChunk = [&] {
      std::string chunk(kDataBytes, '\0');
      for (char& c : chunk) c = char('A' + (sent.size() + (&c - chunk.data())) % 53);
      sent += chunk;
      channel->SendData(chunk.data(), int(chunk.size()));
    };
    // Enough round trips that our receive window has been topped up (past 30720 bytes), so the
    // server may send far more than one packet after the flip.
    for (int i = 0; i < 40; ++i) sendChunk();
    if (!driver.RunUntil([&] { return echoed.size() == sent.size(); }))
      return why = "echo: " + driver.Describe(), Outcome::Failed;

    const std::uint64_t start = relay.EncryptedBytes();
    relay.Arm(start + offset, 0x01);
    sendChunk();
    // The armed packet is out before more data can share it; then data keeps flowing, more
    // than a length made longer by the flip can claim (the flip of the length's second byte
    // adds 65536), so that such a packet completes and meets its MAC instead of a stall.
    if (!relay.WaitForEncryptedBytes(start + kPacketBytes + suite.macLength,
                                     std::chrono::seconds(20)))
      return why = "the server's packet never passed", Outcome::Failed;
    const std::size_t limit = sent.size() + 160 * kDataBytes;
    while (sent.size() < limit) sendChunk();
    const bool ended = driver.RunUntil(
        [&] { return driver.Closed() || driver.PeerClosed() || echoed.size() == limit; }, 30000);
    if (echoed != sent.substr(0, echoed.size()))
      return why = "a changed byte reached the consumer", Outcome::Failed;
    if (!relay.Flipped()) return why = "the flip never happened", Outcome::Failed;
    if (!ended && !driver.Closed()) return why = driver.Describe(), Outcome::Hung;
    const auto& errors = driver.Errors();
    const bool caught =
        driver.Closed() && errors.size() == 1 && (errors[0] == 11 || errors[0] == 105);
    why = driver.Describe();
    return caught ? Outcome::Caught : Outcome::Missed;
  }

  static SshdPeer* sshd_;
  static EchoServerPeer* echo_;
};

SshdPeer* Tampering::sshd_ = nullptr;
EchoServerPeer* Tampering::echo_ = nullptr;

TEST_F(Tampering, EveryFlippedByteEndsTheSessionWithTheSizeOrMacError) {
  const Suite suites[] = {
      {"aes128-ctr", "hmac-sha1", 20},
      {"aes128-ctr", "hmac-sha1-96", 12},
      {"aes128-ctr", "hmac-md5", 16},
      {"aes128-ctr", "hmac-md5-96", 12},
      {"aes128-ctr", "hmac-sha2-256", 32},
      {"aes128-ctr", "umac-64@openssh.com", 8},
      {"aes128-ctr", "umac-128@openssh.com", 16},
      {"aes128-cbc", "hmac-sha1", 20},
      {"aes128-cbc", "hmac-sha2-256", 32},
      {"3des-cbc", "hmac-sha1", 20},
      {"3des-cbc", "umac-64@openssh.com", 8},
  };
  int tried = 0, caught = 0;
  for (const Suite& suite : suites) {
    std::vector<Place> places(std::begin(kPlaces), std::end(kPlaces));
    places.push_back({"first MAC byte", kPacketBytes});
    places.push_back({"last MAC byte", kPacketBytes + suite.macLength - 1});
    places.push_back({"next packet, length", kPacketBytes + suite.macLength + 2});
    places.push_back({"next packet, inside", kPacketBytes + suite.macLength + 700});
    for (const Place& place : places) {
      SCOPED_TRACE(std::string(suite.cipher) + " + " + std::string(suite.mac) + ", " + place.field);
      std::string why;
      const Outcome outcome = Trial(suite, place.offset, why);
      ASSERT_NE(outcome, Outcome::Failed) << why;
      ++tried;
      caught += outcome == Outcome::Caught;
      EXPECT_TRUE(outcome == Outcome::Caught)
          << (outcome == Outcome::Hung ? "hung: " : "missed: ") << why;
    }
  }
  std::printf("flips tried %d, caught %d\n", tried, caught);
  EXPECT_EQ(caught, tried);
}

}  // namespace
