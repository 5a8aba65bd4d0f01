#!/usr/bin/python3
"""The demo gateway's web server: answers the start page for the start-page host. It is
reached only through the gateway's HTTP proxy (tinyproxy's upstream rule for the demo
domain), which hands it absolute-URI requests; nothing else resolves the host name.

usage: demo-startpage.py PORT START_PAGE_HOST"""
import http.server
import sys
import urllib.parse

PAGE = """<!DOCTYPE html>
<html><head><title>Pelorin start page</title></head>
<body style="font-family: sans-serif; background: #d6e0e8">
<h1 id="pelorin-start">Pelorin 1.20: you are connected</h1>
<p>This page comes from the demo gateway. Your browser reached it through the local
proxy 127.0.0.1:2048, the SSH tunnel and the gateway's HTTP proxy.</p>
</body></html>
"""


class Handler(http.server.BaseHTTPRequestHandler):
    host = ""

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        host = (url.hostname or self.headers.get("Host", "").split(":")[0]).lower()
        if host != self.host:
            self.send_error(404, "Unknown host")
            return
        body = PAGE.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, fmt, *args):
        sys.stderr.write("startpage: " + (fmt % args) + "\n")


def main():
    port, Handler.host = int(sys.argv[1]), sys.argv[2].lower()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    print("READY", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
