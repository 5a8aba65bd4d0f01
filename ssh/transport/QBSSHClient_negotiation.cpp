// Algorithm negotiation (RFC 4253 section 7.1): the client's preference lists, its KEXINIT,
// the server's KEXINIT and the choice per category.
#include <algorithm>
#include <array>
#include <utility>

#include "crypto/AlgorithmIds.h"
#include "crypto/CryptoProviderManager.h"
#include "crypto/random/Random.h"
#include "ssh/QBSSHClient.h"
#include "ssh/SSHError.h"
#include "ssh/wire/WireEncoding.h"

namespace pelorin {

namespace {

struct Entry {
  int index;
  int priority;
};

// Orders by decreasing priority. This exact quicksort (not stable) fixes the order of equal
// priorities, which is part of what the client offers.
void QuickSort(std::vector<Entry>& a, int left, int right) {
  int i;
  do {
    i = left;
    int j = right;
    const int pivot = a[static_cast<std::size_t>((left + right) / 2)].priority;
    do {
      while (a[static_cast<std::size_t>(i)].priority > pivot) ++i;
      while (a[static_cast<std::size_t>(j)].priority < pivot) --j;
      if (i <= j) {
        std::swap(a[static_cast<std::size_t>(i)], a[static_cast<std::size_t>(j)]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (left < j) QuickSort(a, left, j);
    left = i;
  } while (i < right);
}

// `slot` (the "none" entry, off unless a caller turns it on) always takes part in the sort, so
// that whether it is offered changes the position of no other entry.
//
// The classic entries (below `appended`) are ordered by the quicksort among themselves, so
// their order is the same whatever the appended entries are set to. The appended, stronger
// entries are ordered by decreasing priority, in table order where priorities are equal,
// and the two sequences are merged by priority with an appended entry ahead of a classic one
// of the same priority: with all priorities equal, the stronger algorithms lead.
template <std::size_t N, typename Supported>
std::vector<int> OrderedList(const std::array<TSSHAlgorithmSetting, N>& table, int first,
                             int appended, Supported supported, int slot = -1) {
  std::vector<Entry> classic, added;
  for (int i = first; i < int(N); ++i)
    if ((table[static_cast<std::size_t>(i)].Enabled && supported(i)) || i == slot)
      (i < appended ? classic : added).push_back({i, table[static_cast<std::size_t>(i)].Priority});
  if (classic.size() > 1) QuickSort(classic, 0, int(classic.size()) - 1);
  std::stable_sort(added.begin(), added.end(),
                   [](const Entry& a, const Entry& b) { return a.priority > b.priority; });
  const bool slotOffered =
      slot >= 0 && slot < int(N) && table[static_cast<std::size_t>(slot)].Enabled;
  std::vector<int> list;
  list.reserve(classic.size() + added.size());
  std::size_t c = 0, a = 0;
  while (c < classic.size() || a < added.size()) {
    const bool takeAdded =
        a < added.size() && (c == classic.size() || added[a].priority >= classic[c].priority);
    const Entry& e = takeAdded ? added[a++] : classic[c++];
    if (e.index != slot || slotOffered) list.push_back(e.index);
  }
  return list;
}

template <typename Names>
ByteString JoinNames(const std::vector<int>& list, const Names& names) {
  ByteString out;
  for (int index : list) {
    if (!out.empty()) out += ',';
    out += names(index);
  }
  return out;
}

// Indexes of the names the server listed (exact, case-sensitive; unknown names skipped).
template <typename Names>
std::vector<int> ServerIndexes(std::string_view list, int first, int count, const Names& names) {
  std::vector<int> found;
  std::size_t pos = 0;
  while (pos <= list.size()) {
    std::size_t comma = list.find(',', pos);
    if (comma == std::string_view::npos) comma = list.size();
    const std::string_view name = list.substr(pos, comma - pos);
    for (int i = first; i < count; ++i)
      if (!name.empty() && names(i) == name) found.push_back(i);
    pos = comma + 1;
  }
  return found;
}

bool Listed(const std::vector<int>& server, int index) {
  return std::find(server.begin(), server.end(), index) != server.end();
}

}  // namespace

bool TKvSSHClient::ProviderSupports(int algorithm) const {
  TKvCustomCryptoProviderManager* manager = CryptoProviderManager();
  if (manager == nullptr) manager = DefaultCryptoProviderManager();
  return manager->AnyProviderSupports(algorithm, 0);
}

TSSHPreferenceLists TKvSSHClient::PreferenceListsFor(const TAlgorithmTables& tables) const {
  TSSHPreferenceLists preferences;
  preferences.Kex = OrderedList(tables.Kex, 1, kSSHClassicKexCount, [](int) { return true; });
  preferences.HostKey = OrderedList(tables.HostKey, 0, kSSHClassicPublicKeyCount, [this](int i) {
    return ProviderSupports(kSSHPublicKeyAlgorithms[static_cast<std::size_t>(i)].algorithm);
  });
  preferences.Cipher = OrderedList(
      tables.Cipher, 0, kSSHClassicCipherCount,
      [this](int i) {
        const int algorithm = kSSHCiphers[static_cast<std::size_t>(i)].algorithm;
        return algorithm == 0 || ProviderSupports(algorithm);
      },
      SSH_CIPHER_NONE);
  preferences.Mac = OrderedList(
      tables.Mac, 0, kSSHClassicMacCount,
      [this](int i) {
        const int algorithm = kSSHMacs[static_cast<std::size_t>(i)].algorithm;
        return algorithm == 0 || ProviderSupports(algorithm);
      },
      SSH_MAC_NONE);
  preferences.Compression.clear();
  static constexpr int kPlain[] = {SSH_CMP_NONE, SSH_CMP_ZLIB, SSH_CMP_ZLIB_OPENSSH};
  static constexpr int kForced[] = {SSH_CMP_ZLIB_OPENSSH, SSH_CMP_ZLIB, SSH_CMP_NONE};
  for (int index : ForceCompression ? kForced : kPlain)
    if (tables.Compression[static_cast<std::size_t>(index)].Enabled)
      preferences.Compression.push_back(index);
  return preferences;
}

void TKvSSHClient::BuildPreferenceLists() {
  preferences_ = PreferenceListsFor(
      {KexAlgorithms, PublicKeyAlgorithms, CipherAlgorithms, MacAlgorithms, CompressionAlgorithms});
}

TSSHPreferenceLists TKvSSHClient::SessionPreferenceLists() const {
  TAlgorithmTables tables{KexAlgorithms, PublicKeyAlgorithms, CipherAlgorithms, MacAlgorithms,
                          CompressionAlgorithms};
  if (AutoAdjustCiphers) ApplyServerRestrictions(tables);
  return PreferenceListsFor(tables);
}

void TKvSSHClient::SendClientKexInit(const TSSHPreferenceLists& lists) {
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  // Fuzzing builds only: each cookie follows from the session's previous one, so that a run
  // repeats exactly and its exchange hashes recur in later runs (a fuzz target's server can
  // keep its signatures), while every KEXINIT of a session still differs from the last.
  const bool firstCookie = clientCookie_.size() != 16;
  clientCookie_.resize(16);
  for (std::size_t i = 0; i < 16; ++i)
    clientCookie_[i] =
        static_cast<char>(firstCookie ? 0x3C + i : std::uint8_t(clientCookie_[i]) + 1);
#else
  // Cookie bytes are 32-bit random numbers reduced modulo 255, like the padding.
  std::uint8_t words[64];
  RandomBuffer(words, sizeof words);
  clientCookie_.resize(16);
  for (std::size_t i = 0; i < 16; ++i) {
    const std::uint32_t w = std::uint32_t(words[4 * i]) | (std::uint32_t(words[4 * i + 1]) << 8) |
                            (std::uint32_t(words[4 * i + 2]) << 16) |
                            (std::uint32_t(words[4 * i + 3]) << 24);
    clientCookie_[i] = static_cast<char>(w % 255);
  }
#endif
  const auto kexName = [](int i) { return kSSHKexAlgorithms[static_cast<std::size_t>(i)].name; };
  const auto hostKeyName = [](int i) {
    return kSSHPublicKeyAlgorithms[static_cast<std::size_t>(i)].name;
  };
  const auto cipherName = [](int i) { return kSSHCiphers[static_cast<std::size_t>(i)].name; };
  const auto macName = [](int i) { return kSSHMacs[static_cast<std::size_t>(i)].name; };
  const auto compressionName = [](int i) {
    return kSSHCompressionAlgorithms[static_cast<std::size_t>(i)];
  };
  const ByteString ciphers = JoinNames(lists.Cipher, cipherName);
  const ByteString macs = JoinNames(lists.Mac, macName);
  const ByteString compression = JoinNames(lists.Compression, compressionName);

  ByteString kex = JoinNames(lists.Kex, kexName);
  // Servers the restriction table gives exact lists to get nothing more.
  bool exactLists = false;
  if (AutoAdjustCiphers) {
    TAlgorithmTables scratch{KexAlgorithms, PublicKeyAlgorithms, CipherAlgorithms, MacAlgorithms,
                             CompressionAlgorithms};
    exactLists = ApplyServerRestrictions(scratch);
  }
  if (!encryptionInForce_ && sessionId_.empty() && !exactLists) {
    // First exchange only (RFC 8308 section 2.1; the strict exchange likewise).
    for (std::string_view marker : {kSSHExtInfoClient, kSSHStrictKexClient}) {
      if (!kex.empty()) kex += ',';
      kex += marker;
    }
  }
  TSSHWireWriter w = BeginPayload(SSH_MSG_KEXINIT);
  w.Raw(clientCookie_)
      .String(kex)
      .String(JoinNames(lists.HostKey, hostKeyName))
      .String(ciphers)
      .String(ciphers)
      .String(macs)
      .String(macs)
      .String(compression)
      .String(compression)
      .String("")
      .String("")
      .Boolean(false)
      .UINT32(0);
  ic_ = ByteString(w.View());
  keyExchangeInProgress_ = true;
  StartKeyExchangeTimer();
  SendPayload(w);
}

void TKvSSHClient::HandleKexInit(std::uint8_t, std::string_view payload) {
  if (serverKexInitReceived_) {
    // A second KEXINIT before the running exchange has ended.
    FatalError(SSH_ERROR_INVALID_MESSAGE_CODE, SInvalidPacket);
    return;
  }
  if (payload.size() <= 16) {
    FatalError(SSH_ERROR_INVALID_PACKET, SInvalidPacket);
    return;
  }
  std::array<ByteString, 10> lists;
  try {
    if (payload.size() < 17) throw EKvSSHError("Invalid size");
    TSSHWireReader reader(payload.substr(17));
    for (ByteString& list : lists) list = reader.String();
  } catch (const EKvSSHError&) {
    FatalError(SSH_ERROR_INVALID_PACKET, SInvalidPacket);
    return;
  }
  // The strict key exchange holds from the first exchange on when both sides ask for it; then
  // the server's KEXINIT must have been its very first packet.
  if (!encryptionInForce_ && sessionId_.empty()) {
    strictKex_ = false;
    const std::string_view kexList = lists[0];
    for (std::size_t pos = 0; pos <= kexList.size();) {
      const std::size_t comma = std::min(kexList.find(',', pos), kexList.size());
      if (kexList.substr(pos, comma - pos) == kSSHStrictKexServer) strictKex_ = true;
      pos = comma + 1;
    }
    if (strictKex_ && in_.sequence != 0) {
      FatalError(SSH_ERROR_INVALID_MESSAGE_CODE, SInvalidPacket);
      return;
    }
  }
  serverKexInitReceived_ = true;
  StartKeyExchangeTimer();
  is_ = ByteString(payload);
  serverCookie_ = ByteString(payload.substr(1, 16));

  preferences_ = SessionPreferenceLists();
  const TSSHPreferenceLists offered = preferences_;

  const auto choose = [this](const std::vector<int>& client, const std::vector<int>& server,
                             int& chosen) {
    for (int index : client)
      if (Listed(server, index)) {
        chosen = index;
        return true;
      }
    FatalError(SSH_ERROR_UNSUPPORTED_CIPHER, SUnsupportedCipher);
    return false;
  };
  const auto reduce = [this](std::vector<int>& client, const std::vector<int>& server) {
    if (!AutoAdjustCiphers) return;
    client.erase(
        std::remove_if(client.begin(), client.end(), [&](int i) { return !Listed(server, i); }),
        client.end());
  };
  const auto kexName = [](int i) { return kSSHKexAlgorithms[static_cast<std::size_t>(i)].name; };
  const auto hostKeyName = [](int i) {
    return kSSHPublicKeyAlgorithms[static_cast<std::size_t>(i)].name;
  };
  const auto cipherName = [](int i) { return kSSHCiphers[static_cast<std::size_t>(i)].name; };
  const auto macName = [](int i) { return kSSHMacs[static_cast<std::size_t>(i)].name; };
  const auto compressionName = [](int i) {
    return kSSHCompressionAlgorithms[static_cast<std::size_t>(i)];
  };

  TSSHNegotiatedAlgorithms chosen;
  struct Category {
    std::vector<int>* client;
    std::vector<int> server;
    int* result;
  };
  Category categories[] = {
      {&preferences_.Kex, ServerIndexes(lists[0], 1, kSSHKexCount, kexName), &chosen.Kex},
      {&preferences_.HostKey, ServerIndexes(lists[1], 0, kSSHPublicKeyCount, hostKeyName),
       &chosen.HostKey},
      {&preferences_.Cipher, ServerIndexes(lists[2], 0, kSSHCipherCount, cipherName),
       &chosen.CipherOut},
      {&preferences_.Cipher, ServerIndexes(lists[3], 0, kSSHCipherCount, cipherName),
       &chosen.CipherIn},
      {&preferences_.Mac, ServerIndexes(lists[4], 0, kSSHMacCount, macName), &chosen.MacOut},
      {&preferences_.Mac, ServerIndexes(lists[5], 0, kSSHMacCount, macName), &chosen.MacIn},
      {&preferences_.Compression, ServerIndexes(lists[6], 0, kSSHCompressionCount, compressionName),
       &chosen.CompressionOut},
      {&preferences_.Compression, ServerIndexes(lists[7], 0, kSSHCompressionCount, compressionName),
       &chosen.CompressionIn},
  };
  for (Category& c : categories) {
    // An authenticated cipher brings its own tag: the MAC of its direction goes unused, and
    // a server offering no MAC of ours is no reason to fail.
    const bool macUnused =
        (c.result == &chosen.MacOut &&
         SSHCipherIsAead(kSSHCiphers[std::size_t(chosen.CipherOut)])) ||
        (c.result == &chosen.MacIn && SSHCipherIsAead(kSSHCiphers[std::size_t(chosen.CipherIn)]));
    if (macUnused) {
      *c.result = SSH_MAC_NONE;
      continue;
    }
    if (!choose(*c.client, c.server, *c.result)) return;
    reduce(*c.client, c.server);
  }
  chosen.KexHashSHA256 = kSSHKexAlgorithms[static_cast<std::size_t>(chosen.Kex)].sha256;
  chosen.KexHashSHA512 = kSSHKexAlgorithms[static_cast<std::size_t>(chosen.Kex)].sha512;
  negotiated_ = chosen;

  keyExchangeInProgress_ = true;
  if (!clientKexInitSent_) {
    SendClientKexInit(offered);
    clientKexInitSent_ = true;
  }
  if (state_ == TSSHSessionState::Closed) return;
  StartKeyExchange();
}

bool TKvSSHClient::ApplyServerRestrictions(TAlgorithmTables& tables) const {
  const auto has = [this](std::string_view s) {
    return serverSoftwareName_.find(s) != std::string::npos;
  };
  const auto enable = [](auto& table, const auto& names, std::string_view name) {
    for (std::size_t i = 0; i < table.size(); ++i)
      if (names(static_cast<int>(i)) == name) table[i].Enabled = true;
  };
  const auto kexName = [](int i) { return kSSHKexAlgorithms[static_cast<std::size_t>(i)].name; };
  const auto hostKeyName = [](int i) {
    return kSSHPublicKeyAlgorithms[static_cast<std::size_t>(i)].name;
  };
  const auto cipherName = [](int i) { return kSSHCiphers[static_cast<std::size_t>(i)].name; };
  const auto macName = [](int i) { return kSSHMacs[static_cast<std::size_t>(i)].name; };
  // Old servers get exactly these lists (host keys always ssh-rsa and ssh-dss).
  using Names = std::initializer_list<std::string_view>;
  const auto restrictTo = [&](Names ciphers, Names kex, Names macs) {
    const auto disable = [](auto& table) {
      for (auto& s : table) s.Enabled = false;
    };
    disable(tables.Cipher), disable(tables.HostKey), disable(tables.Kex), disable(tables.Mac);
    for (std::string_view name : {"ssh-rsa", "ssh-dss"}) enable(tables.HostKey, hostKeyName, name);
    for (std::string_view name : ciphers) enable(tables.Cipher, cipherName, name);
    for (std::string_view name : kex) enable(tables.Kex, kexName, name);
    for (std::string_view name : macs) enable(tables.Mac, macName, name);
  };

  bool oldServer = false;
  for (std::string_view s : {"OpenSSH_3.6", "OpenSSH_3.5", "OpenSSH_3.4", "OpenSSH_3.3",
                             "OpenSSH_3.2", "OpenSSH_3.1", "SSH Secure Shell Windows NT Server"})
    if (has(s)) {
      oldServer = true;
      break;
    }
  if (oldServer)
    restrictTo({"des-cbc", "3des-cbc"}, {"diffie-hellman-group1-sha1"}, {"hmac-sha1", "hmac-md5"});
  if (has("SSH Secure Shell Windows NT Server") || has("OpenSSH_3.6.1p2")) {
    enable(tables.Cipher, cipherName, "aes128-cbc");
    enable(tables.Cipher, cipherName, "aes256-cbc");
  }
  if (oldServer) return true;
  if (has("NOS-SSH")) {
    restrictTo({"3des-cbc"}, {"diffie-hellman-group1-sha1"}, {"hmac-sha1"});
    return true;
  }
  if (compat_.FreSSHServer)
    restrictTo({"3des-cbc", "des-cbc"},
               {"diffie-hellman-group1-sha1", "diffie-hellman-group-exchange-sha1"},
               {"hmac-sha1", "hmac-md5"});
  if (compat_.MikrotikServer)
    for (std::string_view name : {"hmac-ripemd", "hmac-ripemd160", "hmac-ripemd160@openssh.com"})
      for (std::size_t i = 0; i < tables.Mac.size(); ++i)
        if (kSSHMacs[i].name == name) tables.Mac[i].Enabled = false;
  return compat_.FreSSHServer;
}

}  // namespace pelorin
