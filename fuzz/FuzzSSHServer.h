#pragma once
// A server made of fuzzer bytes for the engine targets: OnReceive hands out the queued bytes
// (in reads of at most `ReadChunk`), OnSend is swallowed, every host key is accepted, and
// once authentication succeeds two forwarding channels are opened so that channel messages
// find something to act on. Packets are framed in clear (no cipher or MAC in force).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ByteString.h"
#include "ssh/QBSSHClient.h"
#include "ssh/wire/WireEncoding.h"

namespace pelorin::fuzzing {

// The engine with the packet layer's key installation opened up, for entering a clear
// "encrypted" stage without a real key exchange.
class TFuzzClient : public TKvSSHClient {
 public:
  using TKvSSHClient::InstallKeys;
};

// Consumes the fuzzer input from the front.
class TFuzzInput {
 public:
  TFuzzInput(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}
  bool Empty() const { return rest_.empty(); }
  std::uint8_t Byte() {
    if (rest_.empty()) return 0;
    const std::uint8_t b = std::uint8_t(rest_[0]);
    rest_.remove_prefix(1);
    return b;
  }
  // A length-prefixed piece (two bytes, big-endian); a short input gives what remains.
  std::string_view Piece() {
    const std::size_t n = (std::size_t(Byte()) << 8) | Byte();
    const std::string_view piece = rest_.substr(0, n);
    rest_.remove_prefix(piece.size());
    return piece;
  }
  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// An unencrypted binary packet around `payload` (block 8, at least 4 padding bytes).
inline ByteString FramePlainPacket(std::string_view payload) {
  std::size_t padding = 8 - (5 + payload.size()) % 8;
  if (padding < 4) padding += 8;
  ByteString packet = WriteUINT32(std::uint32_t(1 + payload.size() + padding));
  packet.push_back(char(padding));
  packet.append(payload);
  packet.append(padding, '\0');
  return packet;
}

// A KEXINIT payload offering exactly the given names.
inline ByteString KexInitPayload(std::string_view kex, std::string_view hostKey,
                                 std::string_view cipher = "aes128-ctr",
                                 std::string_view mac = "hmac-sha1",
                                 std::string_view compression = "none") {
  ByteString p(1, char(SSH_MSG_KEXINIT));
  p.append(16, '\x5A');  // cookie
  for (std::string_view list : {kex, hostKey, cipher, cipher, mac, mac, compression, compression,
                                std::string_view(), std::string_view()})
    p += WriteString(list);
  p.push_back('\0');  // first_kex_packet_follows
  p += WriteUINT32(0);
  return p;
}

class TFuzzSSHServer {
 public:
  TFuzzSSHServer() {
    client.OnSend = [this](TKvSSHClass&, const void*, int size) { sent += std::size_t(size); };
    client.OnReceive = [this](TKvSSHClass&, void* buffer, int maxSize, int& written) {
      std::size_t n = std::min({std::size_t(maxSize), ReadChunk, queue.size() - read});
      std::copy_n(queue.data() + read, n, static_cast<char*>(buffer));
      read += n;
      written = int(n);
    };
    client.OnKeyValidate = [](TKvSSHClass&, TKvSSHKey&, bool& validate) { validate = true; };
    client.OnAuthenticationKeyboard =
        [](TKvSSHClass&, const std::vector<std::string>& prompts, const std::vector<bool>&,
           std::vector<std::string>& responses) { responses.assign(prompts.size(), "answer"); };
    client.OnPasswordChangeRequest = [](TKvSSHClass&, const std::string&, std::string& newPassword,
                                        bool&) { newPassword = "new-password"; };
    client.OnOpenConnection = [this](TKvSSHClass&) {
      first.Open(nullptr);
      second.Open(nullptr, "127.0.0.1", 5555);
    };
    for (TKvLocalPortForwardSSHTunnel* t : {&first, &second}) {
      t->ToHost = "target.example";
      t->ToPort = 22;
      t->SetTunnelList(&list);
      // An application answers an open channel with data of its own.
      t->OnOpen = [](TKvCustomSSHTunnel&, TKvSSHTunnelConnection& connection) {
        connection.SendData("hello", 5);
      };
    }
    client.SetTunnelList(&list);
    client.UserName = "user";
    client.Password = "password";
    client.AuthenticationTypes = SSH_AUTH_PASSWORD | SSH_AUTH_KEYBOARD;
  }

  ~TFuzzSSHServer() { client.Close(false); }

  void SendRaw(std::string_view bytes) { queue.append(bytes); }
  void SendPacket(std::string_view payload) { queue += FramePlainPacket(payload); }

  // DataAvailable until a call reads nothing or the session is closed.
  void Pump() {
    for (int calls = 0; calls < 1000000 && client.SessionState() != TSSHSessionState::Closed;
         ++calls) {
      const std::size_t before = read;
      client.DataAvailable();
      if (read == before) break;
    }
  }

  bool Closed() const { return client.SessionState() == TSSHSessionState::Closed; }

  // The tunnels go first, the client last (as the application tears them down).
  TFuzzClient client;
  TKvSSHTunnelList list;
  TKvLocalPortForwardSSHTunnel first, second;
  ByteString queue;
  std::size_t read = 0;
  std::size_t ReadChunk = SIZE_MAX;
  std::size_t sent = 0;
};

}  // namespace pelorin::fuzzing
