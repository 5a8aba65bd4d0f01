// Proxy URLs as tools take them, and how they set a socket's traversal properties.
#include <gtest/gtest.h>

#include "net/ProxySettings.h"
#include "net/QBSocket.h"

using namespace pelorin;

TEST(ProxySettings, ParsesTheFourSchemes) {
  struct Case {
    const char* url;
    TKvProxyKind kind;
    const char* host;
    int port;
    const char* user;
    const char* password;
  } cases[] = {
      {"socks4://127.0.0.1:1080", TKvProxyKind::Socks4, "127.0.0.1", 1080, "", ""},
      {"socks4a://bob@proxy.example:9050", TKvProxyKind::Socks4a, "proxy.example", 9050, "bob", ""},
      {"socks5://[::1]:1080", TKvProxyKind::Socks5, "::1", 1080, "", ""},
      {"socks5://alice:p@ss:w0rd@host:1", TKvProxyKind::Socks5, "host", 1, "alice", "p@ss:w0rd"},
      {"http://user:pass@10.0.0.1:3128/", TKvProxyKind::Http, "10.0.0.1", 3128, "user", "pass"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    TKvProxySettings p;
    ASSERT_TRUE(ParseProxyUrl(c.url, p));
    EXPECT_EQ(p.Kind, c.kind);
    EXPECT_EQ(p.Host, c.host);
    EXPECT_EQ(p.Port, c.port);
    EXPECT_EQ(p.User, c.user);
    EXPECT_EQ(p.Password, c.password);
  }
}

TEST(ProxySettings, RejectsMalformedUrls) {
  for (const char* url : {"", "socks6://h:1", "socks5://h", "socks5://:1080", "socks5://h:0",
                          "socks5://h:65536", "socks5://h:12x", "http://::1:8080",
                          "http://[::1]8080", "socks4://u:p@h:1", "http://@h:1", "ftp://h:21"}) {
    TKvProxySettings p;
    EXPECT_FALSE(ParseProxyUrl(url, p)) << url;
  }
}

TEST(ProxySettings, AppliesToTheSocket) {
  TKvSocket s;
  TKvProxySettings p;
  ASSERT_TRUE(ParseProxyUrl("socks5://alice:secret@[::1]:1080", p));
  ApplyProxySettings(s, p);
  EXPECT_TRUE(s.UseSocks());
  EXPECT_FALSE(s.UseWebTunneling());
  EXPECT_EQ(s.SocksServer(), "::1");
  EXPECT_EQ(s.SocksPort(), 1080);
  EXPECT_EQ(s.SocksVersion(), kvSocks5);
  EXPECT_TRUE(s.SocksResolveAddress());
  EXPECT_EQ(s.SocksAuthentication(), saUsercode);
  EXPECT_EQ(s.SocksUserCode(), "alice");
  EXPECT_EQ(s.SocksPassword(), "secret");

  ASSERT_TRUE(ParseProxyUrl("socks4://10.0.0.1:1080", p));
  ApplyProxySettings(s, p);
  EXPECT_EQ(s.SocksVersion(), kvSocks4);
  EXPECT_FALSE(s.SocksResolveAddress());  // plain SOCKS 4 resolves here
  EXPECT_EQ(s.SocksAuthentication(), saNoAuthentication);

  ASSERT_TRUE(ParseProxyUrl("http://u:pw@proxy:3128", p));
  ApplyProxySettings(s, p);
  EXPECT_FALSE(s.UseSocks());
  EXPECT_TRUE(s.UseWebTunneling());
  EXPECT_EQ(s.WebTunnelAddress(), "proxy");
  EXPECT_EQ(s.WebTunnelPort(), 3128);
  EXPECT_EQ(s.WebTunnelAuthentication(), wtaRequiresAuthentication);
  EXPECT_EQ(s.WebTunnelUserId(), "u");
  EXPECT_EQ(s.WebTunnelPassword(), "pw");

  ApplyProxySettings(s, TKvProxySettings{});
  EXPECT_FALSE(s.UseSocks());
  EXPECT_FALSE(s.UseWebTunneling());
}
