// Private keys in the OpenSSH format encrypted with a passphrase, written by ssh-keygen (the
// independent side): each cipher it writes, Ed25519 and RSA. The key read with the passphrase
// must be the one ssh-keygen itself reads back once told to store it unencrypted; a wrong or
// missing passphrase fails with 3334 and leaves no key behind.
#include <gtest/gtest.h>

#include <string>

#include "ssh/keys/QBSSHKeyStorage.h"
#include "ssh/keys/SSHKeyFiles.h"
#include "tests/support/PeerKeys.h"
#include "tests/support/PeerProcess.h"

using namespace pelorin;
using namespace pelorin::testing;

namespace {

void RunOrFail(const std::string& command) {
  std::string output;
  ASSERT_EQ(RunCommand(command, &output), 0) << command << "\n" << output;
}

TEST(EncryptedOpenSshKeyFile, EachCipherSshKeygenWrites) {
  struct Case {
    const char* what;
    const char* type;     // for ssh-keygen -t, or "rsa-copy" for the cached RSA test key
    const char* options;  // cipher (-Z) and bcrypt_pbkdf rounds (-a)
  } cases[] = {
      {"ed25519, ssh-keygen's defaults (aes256-ctr, 16 rounds)", "ed25519", ""},
      {"ed25519, aes128-ctr", "ed25519", "-Z aes128-ctr -a 4"},
      {"ed25519, aes192-ctr", "ed25519", "-Z aes192-ctr -a 2"},
      {"ed25519, aes256-cbc", "ed25519", "-Z aes256-cbc -a 3"},
      {"ed25519, aes128-cbc", "ed25519", "-Z aes128-cbc -a 1"},
      {"rsa, ssh-keygen's defaults", "rsa-copy", ""},
  };
  const std::string passphrase = "Tavik 2468 passphrase";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("pelorin-keyfile");
    const std::string file = dir.File("key"), clear = dir.File("clear");
    if (std::string(c.type) == "rsa-copy") {  // re-written encrypted in ssh-keygen's own format
      RunOrFail("cp " + ShellQuote(TestClientKey(PeerKeyType::Rsa).privateKeyPath) + " " +
                ShellQuote(file) + " && chmod 600 " + ShellQuote(file) +
                " && ssh-keygen -q -p -P '' -N " + ShellQuote(passphrase) + " " + c.options +
                " -f " + ShellQuote(file));
    } else {
      RunOrFail(std::string("ssh-keygen -q -t ") + c.type + " " + c.options + " -N " +
                ShellQuote(passphrase) + " -C test -f " + ShellQuote(file));
    }
    ASSERT_NE(ReadTextFile(file).find("BEGIN OPENSSH PRIVATE KEY"), std::string::npos);
    RunOrFail("cp " + ShellQuote(file) + " " + ShellQuote(clear) + " && ssh-keygen -q -p -P " +
              ShellQuote(passphrase) + " -N '' -f " + ShellQuote(clear));

    TKvSSHKey key, reference;
    ASSERT_EQ(LoadKeyFile(file, passphrase, key), SSH_KEY_SUCCESS);
    ASSERT_EQ(LoadKeyFile(clear, "", reference), SSH_KEY_SUCCESS);
    EXPECT_TRUE(key.IsPrivate);
    EXPECT_EQ(key.AlgorithmName(), reference.AlgorithmName());
    EXPECT_EQ(key.EncodePublicKey(), reference.EncodePublicKey());
    EXPECT_EQ(key.Ed25519Seed, reference.Ed25519Seed);
    EXPECT_EQ(key.PrivateKeyDER, reference.PrivateKeyDER);
    EXPECT_FALSE(key.Ed25519Seed.empty() && key.PrivateKeyDER.empty());
    EXPECT_EQ(key.Comment, reference.Comment);

    for (const char* wrong : {"Tavik 2468 passphrasE", ""}) {
      TKvSSHKey refused;
      EXPECT_EQ(LoadKeyFile(file, wrong, refused), SSH_KEY_ERROR_ENCODING_FAILED)
          << "passphrase '" << wrong << "'";
      EXPECT_FALSE(refused.IsPrivate);
      EXPECT_TRUE(refused.Ed25519Seed.empty());
      EXPECT_TRUE(refused.PrivateKeyDER.empty());
    }
  }
}

}  // namespace
