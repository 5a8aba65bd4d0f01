// The SSH client engine past a fixed identification line, fed packets whose payloads are
// fuzzer bytes (two-byte length, then the payload; the harness frames them). The first byte:
//   bits 0-4  0 or >20: no KEXINIT of ours; 1..20: a KEXINIT naming one key exchange method
//             and one host key algorithm is sent first, so the payloads meet the exchange;
//   bit 5     with a preset, a clear transport (cipher and MAC "none") is put in force as a
//             finished exchange would, so the payloads reach authentication and channels;
//   bit 6     ... with "zlib": payloads are deflated by the harness (undeflated when a
//             payload starts with 0xFF, to reach the inflate errors);
//   bit 7     reads of 7 bytes instead of whole packets.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/FuzzSSHServer.h"
#include "ssh/transport/SSHCompression.h"

using namespace pelorin;
using namespace pelorin::fuzzing;

namespace {

constexpr std::string_view kKex[] = {
    "diffie-hellman-group1-sha1", "diffie-hellman-group-exchange-sha1",
    "diffie-hellman-group-exchange-sha256", "rsa1024-sha1", "rsa2048-sha256"};
constexpr std::string_view kHostKeys[] = {"ssh-rsa", "ssh-dss", "x509v3-sign-rsa",
                                          "x509v3-sign-dss"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TFuzzInput input(data, size);
  const std::uint8_t mode = input.Byte();
  const unsigned preset = mode & 0x1F;
  const bool clearSession = preset >= 1 && preset <= 20 && (mode & 0x20);
  const bool zlib = clearSession && (mode & 0x40);

  TFuzzSSHServer server;
  if (mode & 0x80) server.ReadChunk = 7;
  for (auto& kex : server.client.KexAlgorithms) kex.Enabled = true;
  server.client.CipherAlgorithms[SSH_CIPHER_NONE].Enabled = true;  // the clear "encrypted" stage
  server.client.MacAlgorithms[SSH_MAC_NONE].Enabled = true;
  server.client.Open();
  server.SendRaw("SSH-2.0-OpenSSH_9.2p1\r\n");
  if (preset >= 1 && preset <= 20) {
    const std::string_view kex = kKex[(preset - 1) / 4], hostKey = kHostKeys[(preset - 1) % 4];
    server.SendPacket(KexInitPayload(kex, hostKey, "none", "none", zlib ? "zlib" : "none"));
  }
  server.Pump();
  if (server.Closed()) return 0;

  std::unique_ptr<TSSHDeflater> deflater;
  if (clearSession) {
    server.client.InstallKeys({}, {});
    server.SendPacket(std::string_view("\x15", 1));  // NEWKEYS
    server.Pump();
    if (server.Closed()) return 0;
    if (zlib) deflater = std::make_unique<TSSHDeflater>(6);
  }
  while (!input.Empty() && !server.Closed()) {
    const std::string_view payload = input.Piece();
    if (deflater && !(payload.size() > 0 && std::uint8_t(payload[0]) == 0xFF))
      server.SendPacket(deflater->Compress(reinterpret_cast<const std::uint8_t*>(payload.data()),
                                           payload.size()));
    else
      server.SendPacket(payload);
    server.Pump();
  }
  return 0;
}
