#!/usr/bin/env python3
"""TLS fronts for the Windows test servers, on the Linux side.

The Windows test programs have no TLS library, so their HTTPS test servers are a
plain server in the test process behind a TLS front made here: the client speaks
TLS to https://localhost:FRONT, the front speaks plain HTTP to 127.0.0.1:BACKEND.
One front per test server, each with the certificate that server asked for.

  tls_front.py serve --state DIR --ready FILE
      Makes the test authority in DIR once (ca.pem, ca.key; trusted inside the
      throwaway Wine prefix only, through ca.reg), listens for test programs on a
      loopback control port and writes "127.0.0.1:PORT" to FILE when ready.
      Runs until killed.
  tls_front.py front --state DIR --backend PORT --ready FILE
      One front at https://localhost:PORT2 for 127.0.0.1:PORT with a certificate for
      localhost signed by DIR's authority, until killed; writes PORT2 to FILE. (The
      Windows tour puts the demo world's update site behind it.)
  tls_front.py reg PEM
      Prints a registry file that makes the first certificate of PEM a trusted
      root of the current user (imported with `wine reg import` into a prefix).

Control protocol (one TCP connection per front, text lines):
  client: open BACKEND_PORT TRUSTED MAX_TLS NAME[,NAME...]
      TRUSTED 1: signed by the test authority; 0: self-signed (nobody trusts it).
      MAX_TLS: the newest protocol offered, OpenSSL's number (0x0302 = TLS 1.1), 0 = no limit.
  front:  ok FRONT_PORT            (or: error TEXT)
  front:  conn LOCAL_PORT RESUMED  for every accepted TLS connection, before any of
          its bytes reach the backend: LOCAL_PORT is the front's own port of the
          backend connection (the backend sees it as the peer's port), RESUMED 1
          when the client resumed an earlier TLS session.
The front lives as long as its control connection: closing it (the server
stopping, or the test program ending however it ends) closes the front and
every connection through it.
"""
import asyncio
import hashlib
import os
import ssl
import subprocess
import sys
import tempfile

DAYS = 3650  # the authority of one build folder; the leaf certificates are made per run


def run(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def der_items(data):
    """The (tag, value) items of a run of DER."""
    items = []
    at = 0
    while at < len(data):
        tag, size = data[at], data[at + 1]
        at += 2
        if size & 0x80:
            count = size & 0x7F
            size = int.from_bytes(data[at:at + count], "big")
            at += count
        items.append((tag, data[at:at + size]))
        at += size
    return items


def wine_can_check(pem_path):
    """Whether Wine can check the ECDSA signature of the first certificate of pem_path.

    Wine's crypt32 hands a signature to its verifier as r and s copied byte for byte,
    without padding a number that DER wrote shorter than 32 bytes (one signature in
    about 128). Such a certificate fails every check under Wine ("Failed to verify
    signature"), and TLS to a front using it fails, so one is never kept."""
    with open(pem_path, encoding="ascii") as f:
        der = ssl.PEM_cert_to_DER_cert(f.read())
    certificate = der_items(der_items(der)[0][1])
    signature = certificate[2][1][1:]  # the BIT STRING's bytes after its unused-bits count
    numbers = der_items(der_items(signature)[0][1])
    return all(len(value.lstrip(b"\0")) == 32 for _, value in numbers)


def make_certificate(args, pem):
    """Runs openssl with args to make pem, again until Wine can check its signature."""
    for _ in range(32):
        run(*args)
        if wine_can_check(pem):
            return
    raise RuntimeError("no certificate with a full-width signature in 32 tries")


def make_authority(state):
    """The test authority of this state folder, made once (and again if Wine can't check it)."""
    key = os.path.join(state, "ca.key")
    pem = os.path.join(state, "ca.pem")
    if os.path.exists(key) and os.path.exists(pem) and wine_can_check(pem):
        return key, pem
    make_certificate(["req", "-x509", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                      "-keyout", key + ".new", "-out", pem + ".new", "-days", str(DAYS), "-sha256",
                      "-subj", "/O=Quillmark tests/CN=Quillmark Windows test authority",
                      "-addext", "basicConstraints=critical,CA:TRUE",
                      "-addext", "keyUsage=critical,keyCertSign,cRLSign"], pem + ".new")
    os.replace(key + ".new", key)
    os.replace(pem + ".new", pem)
    return key, pem


def is_ip(name):
    return all(part.isdigit() for part in name.split(".")) or ":" in name


class Certificates:
    """Leaf certificates by (trusted, names), made on first use with openssl."""

    def __init__(self, state):
        self.state = state
        self.ca_key, self.ca_pem = make_authority(state)
        self.made = {}
        self.folder = tempfile.mkdtemp(prefix="leaves-", dir=state)

    def get(self, trusted, names):
        wanted = (trusted, tuple(names))
        if wanted in self.made:
            return self.made[wanted]
        n = len(self.made)
        key = os.path.join(self.folder, "leaf%d.key" % n)
        pem = os.path.join(self.folder, "leaf%d.pem" % n)
        alternatives = ",".join(("IP:" if is_ip(name) else "DNS:") + name for name in names)
        common = names[0] if names else "localhost"
        args = ["req", "-x509", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", key, "-out", pem, "-days", "2", "-sha256",
                "-subj", "/O=Quillmark tests/CN=" + common,
                "-addext", "basicConstraints=CA:FALSE", "-addext", "extendedKeyUsage=serverAuth"]
        if alternatives:
            args += ["-addext", "subjectAltName=" + alternatives]
        if trusted:
            args += ["-CA", self.ca_pem, "-CAkey", self.ca_key]
        make_certificate(args, pem)
        self.made[wanted] = (pem, key)
        return pem, key


def server_context(pem, key, max_tls):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(pem, key)
    if max_tls:
        versions = {0x0301: ssl.TLSVersion.TLSv1, 0x0302: ssl.TLSVersion.TLSv1_1,
                    0x0303: ssl.TLSVersion.TLSv1_2, 0x0304: ssl.TLSVersion.TLSv1_3}
        # Old protocol versions are offered only at the lowest security level.
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
        context.minimum_version = ssl.TLSVersion.TLSv1
        context.maximum_version = versions[max_tls]
    return context


async def pipe(reader, writer):
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            writer.write(data)
            await writer.drain()
    except (ConnectionError, ssl.SSLError, OSError):
        pass
    finally:
        # Either side ending ends the exchange (a backend closing after its answer
        # must close the client's connection too).
        writer.close()


class Front:
    def __init__(self, backend, control):
        self.backend = backend
        self.control = control
        self.connections = set()
        self.server = None

    async def accepted(self, client_reader, client_writer):
        task = asyncio.current_task()
        self.connections.add(task)
        backend_writer = None
        try:
            resumed = client_writer.get_extra_info("ssl_object").session_reused
            backend_reader, backend_writer = await asyncio.open_connection("127.0.0.1", self.backend)
            if self.control is not None:
                local_port = backend_writer.get_extra_info("sockname")[1]
                self.control.write(b"conn %d %d\n" % (local_port, 1 if resumed else 0))
                await self.control.drain()
            await asyncio.gather(pipe(client_reader, backend_writer), pipe(backend_reader, client_writer))
        except (ConnectionError, OSError, asyncio.CancelledError):
            pass
        finally:
            client_writer.close()
            if backend_writer is not None:
                backend_writer.close()
            self.connections.discard(task)

    def close(self):
        if self.server is not None:
            self.server.close()
        for task in list(self.connections):
            task.cancel()


async def control_connection(reader, writer, certificates):
    front = None
    try:
        line = (await reader.readline()).decode("ascii", "replace").split()
        if len(line) != 5 or line[0] != "open":
            writer.write(b"error expected: open BACKEND_PORT TRUSTED MAX_TLS NAMES\n")
            return
        backend, trusted, max_tls = int(line[1]), line[2] == "1", int(line[3], 0)
        names = [n for n in line[4].split(",") if n and n != "-"]
        pem, key = certificates.get(trusted, names)
        front = Front(backend, writer)
        front.server = await asyncio.start_server(front.accepted, "127.0.0.1", 0,
                                                  ssl=server_context(pem, key, max_tls),
                                                  ssl_handshake_timeout=20)
        port = front.server.sockets[0].getsockname()[1]
        writer.write(b"ok %d\n" % port)
        await writer.drain()
        while await reader.read(4096):  # nothing more is said; the end closes the front
            pass
    except (ConnectionError, OSError, ValueError, subprocess.CalledProcessError) as e:
        try:
            writer.write(("error %s\n" % str(e).replace("\n", " ")).encode())
        except Exception:
            pass
    finally:
        if front is not None:
            front.close()
        writer.close()


async def serve(state, ready):
    os.makedirs(state, exist_ok=True)
    certificates = Certificates(state)
    with open(os.path.join(state, "ca.reg"), "w", encoding="ascii", newline="\r\n") as out:
        out.write(registry_file(certificates.ca_pem))
    server = await asyncio.start_server(lambda r, w: control_connection(r, w, certificates), "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    with open(ready + ".new", "w") as out:
        out.write("127.0.0.1:%d\n" % port)
    os.replace(ready + ".new", ready)
    async with server:
        await server.serve_forever()


async def single_front(state, backend, ready):
    """A front of its own, with no control connection: it lives until killed."""
    certificates = Certificates(state)
    front = Front(backend, None)
    pem, key = certificates.get(True, ["localhost"])
    front.server = await asyncio.start_server(front.accepted, "127.0.0.1", 0, ssl=server_context(pem, key, 0),
                                              ssl_handshake_timeout=20)
    with open(ready + ".new", "w") as out:
        out.write("%d\n" % front.server.sockets[0].getsockname()[1])
    os.replace(ready + ".new", ready)
    async with front.server:
        await front.server.serve_forever()


def registry_file(pem_path):
    """A .reg file trusting the first certificate of pem_path as a root of the current
    user: the key is the certificate's SHA-1 thumbprint (Wine checks that it is), the
    value a certificate property blob (property 0x20, the encoded certificate)."""
    with open(pem_path, encoding="ascii") as f:
        text = f.read()
    end = "-----END CERTIFICATE-----"
    der = ssl.PEM_cert_to_DER_cert(text[: text.index(end) + len(end)])
    thumbprint = hashlib.sha1(der).hexdigest().upper()
    blob = bytes([0x20, 0, 0, 0, 1, 0, 0, 0]) + len(der).to_bytes(4, "little") + der
    hex_bytes = ",".join("%02x" % b for b in blob)
    lines = ["Windows Registry Editor Version 5.00", "",
             "[HKEY_CURRENT_USER\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\%s]" % thumbprint,
             '"Blob"=hex:' + hex_bytes, ""]
    return "\n".join(lines)


def main():
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == "reg":
        sys.stdout.write(registry_file(args[1]))
        return 0
    if len(args) == 5 and args[0] == "serve" and args[1] == "--state" and args[3] == "--ready":
        asyncio.run(serve(args[2], args[4]))
        return 0
    if len(args) == 7 and args[0] == "front" and args[1] == "--state" and args[3] == "--backend" and args[5] == "--ready":
        asyncio.run(single_front(args[2], int(args[4]), args[6]))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
