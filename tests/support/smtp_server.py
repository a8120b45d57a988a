#!/usr/bin/python3
"""A scripted SMTP server for the client's tests, on 127.0.0.1 at a port the system picks.

Usage: smtp_server.py CONFIG.json

Prints "PORT <n>" on standard output once it listens and serves until standard input closes or it
is terminated. The JSON object may hold:
  transcript          file that receives one JSON object per line for every command handled
  tls                 {"cert": path, "key": path}: offer STARTTLS with this certificate
  implicit_tls        speak TLS from the first byte instead of offering STARTTLS
  inject_after_starttls  send an extra reply line right behind the 220 to STARTTLS, in plain text
  auth                {"mechanisms": [...], "users": {login: password}, "tokens": {login: token}}
  auth_require_tls    announce and accept AUTH only over TLS (default false)
  auth_reply          reply to every AUTH instead of checking ("454 4.7.0 Try later")
  size                announced SIZE limit (absent: no SIZE line)
  ehlo_extra          extra EHLO keyword lines, such as "SIZE" or "PIPELINING"
  ehlo_reply          a complete EHLO reply (list of lines with their codes), replacing the usual
  mail_reply          reply to MAIL FROM instead of accepting
  rcpt_replies        {address: reply} for recipients to refuse
  data_reply          reply to the end of data instead of accepting
  drop_after_data     close the connection once the message data has arrived, without a reply
  hold_header         a header line text; a message that contains it waits hold_seconds after its
                      data has arrived (and been recorded) before the server replies
  hold_seconds        how long such a message waits (default 5)
  smtputf8            offer SMTPUTF8 (RFC 6531) and take UTF-8 addresses and headers with it
                      (default true); false is a server that refuses internationalised mail
  silent_after_auth   read an AUTH command and never answer it (a server that hangs at sign-in)
  silent_auth_times   as silent_after_auth for that many AUTH commands, then answer as usual (a
                      server that hung once)
  drop_after_ehlo     read EHLO and close the connection without a reply
  silent_after_ehlo   read EHLO and never answer it
"""

import asyncio
import base64
import json
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult

KNOWN_MECHANISMS = ("PLAIN", "LOGIN", "XOAUTH2")


class Transcript:
    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8") if path else None

    def add(self, **entry):
        if self.file:
            self.file.write(json.dumps(entry) + "\n")
            self.file.flush()


class Handler:
    def __init__(self, config, transcript):
        self.config = config
        self.transcript = transcript

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        self.transcript.add(cmd="EHLO", arg=hostname)
        if self.config.get("drop_after_ehlo"):
            (server._original_transport or server.transport).abort()
            return ["250 never seen: the connection is gone"]
        if self.config.get("silent_after_ehlo"):
            await asyncio.Event().wait()
        session.host_name = hostname
        if "ehlo_reply" in self.config:
            return list(self.config["ehlo_reply"])
        lines = [line[4:] for line in responses]
        if "auth" not in self.config:
            lines = [line for line in lines if not line.startswith("AUTH")]
        lines = lines[:-1] + list(self.config.get("ehlo_extra", [])) + lines[-1:]
        return ["250-" + line for line in lines[:-1]] + ["250 " + lines[-1]]

    async def handle_MAIL(self, server, session, envelope, address, options):
        self.transcript.add(cmd="MAIL", arg=address, options=options)
        if "mail_reply" in self.config:
            return self.config["mail_reply"]
        envelope.mail_from = address
        envelope.mail_options.extend(options)
        return "250 2.1.0 Sender OK"

    async def handle_RCPT(self, server, session, envelope, address, options):
        self.transcript.add(cmd="RCPT", arg=address)
        reply = self.config.get("rcpt_replies", {}).get(address)
        if reply:
            return reply
        envelope.rcpt_tos.append(address)
        return "250 2.1.5 Recipient OK"

    async def handle_RSET(self, server, session, envelope):
        self.transcript.add(cmd="RSET")
        return "250 2.0.0 Reset"

    async def handle_QUIT(self, server, session, envelope):
        self.transcript.add(cmd="QUIT")
        return "221 2.0.0 Bye"

    async def handle_DATA(self, server, session, envelope):
        self.transcript.add(cmd="DATA", sender=envelope.mail_from, recipients=envelope.rcpt_tos,
                            data=base64.b64encode(envelope.original_content).decode("ascii"))
        hold = self.config.get("hold_header")
        if hold and hold.encode("utf-8") in envelope.original_content:
            await asyncio.sleep(float(self.config.get("hold_seconds", 5)))
        if self.config.get("drop_after_data"):
            (server._original_transport or server.transport).abort()
            return "250 2.0.0 never seen: the connection is gone"
        return self.config.get("data_reply", "250 2.0.0 Queued as 1234")

    async def auth_XOAUTH2(self, server, args):
        tokens = self.config.get("auth", {}).get("tokens", {})
        accepted = False
        if len(args) == 2:
            try:
                text = base64.b64decode(args[1], validate=True).decode("utf-8")
                fields = text.split("\x01")
                login = fields[0][len("user="):]
                bearer = fields[1][len("auth=Bearer "):]
                accepted = (fields[0].startswith("user=") and fields[1].startswith("auth=Bearer ")
                            and fields[2:] == ["", ""] and tokens.get(login) == bearer)
            except (ValueError, IndexError):
                accepted = False
        self.transcript.add(cmd="AUTH", arg="XOAUTH2", ok=accepted)
        if accepted:
            return AuthResult(success=True)
        # The error details travel in a challenge that the client answers with an empty line.
        await server.challenge_auth('{"status":"401","schemes":"bearer"}')
        return AuthResult(success=False, handled=False,
                          message="535 5.7.8 Authentication credentials invalid")


class ScriptedSMTP(SMTP):
    def __init__(self, handler, config, **kwargs):
        super().__init__(handler, **kwargs)
        self.test_config = config
        self.transcript = handler.transcript

    async def push(self, status):
        if (isinstance(status, str) and status.startswith("220 Ready to start TLS")
                and self.test_config.get("inject_after_starttls")):
            status = status + "\r\n250 injected before the handshake"
        await super().push(status)

    async def smtp_STARTTLS(self, arg):
        self.transcript.add(cmd="STARTTLS")
        await super().smtp_STARTTLS(arg)

    async def smtp_AUTH(self, arg):
        silent = self.test_config.get("silent_after_auth")
        if not silent and self.test_config.get("silent_auth_times", 0) > 0:
            self.test_config["silent_auth_times"] -= 1
            silent = True
        if silent:
            self.transcript.add(cmd="AUTH", arg=(arg or "").split(" ")[0], ok=False)
            # The connection stays open and unanswered until the client gives up.
            await asyncio.Event().wait()
        reply = self.test_config.get("auth_reply")
        if reply:
            self.transcript.add(cmd="AUTH", arg=(arg or "").split(" ")[0], ok=False)
            await self.push(reply)
            return
        await super().smtp_AUTH(arg)


def make_authenticator(config, transcript):
    users = config.get("auth", {}).get("users", {})

    def authenticate(server, session, envelope, mechanism, data):
        login = data.login.decode("utf-8", "replace")
        password = data.password.decode("utf-8", "replace")
        accepted = users.get(login) == password
        transcript.add(cmd="AUTH", arg=mechanism, ok=accepted)
        # handled=False makes the server send its own 535 refusal.
        return AuthResult(success=accepted, handled=accepted)

    return authenticate


async def serve(config):
    transcript = Transcript(config.get("transcript"))
    handler = Handler(config, transcript)
    tls_context = None
    if "tls" in config:
        tls_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls_context.load_cert_chain(config["tls"]["cert"], config["tls"]["key"])
    offered = config.get("auth", {}).get("mechanisms", [])
    excluded = [name for name in KNOWN_MECHANISMS if name not in offered]
    size = config.get("size")

    implicit = bool(config.get("implicit_tls"))

    def factory():
        return ScriptedSMTP(handler, config, hostname="smtp.test", ident="test server",
                        tls_context=None if implicit else tls_context, data_size_limit=size,
                        auth_require_tls=config.get("auth_require_tls", False),
                        auth_exclude_mechanism=excluded,
                        authenticator=make_authenticator(config, transcript), timeout=30,
                        enable_SMTPUTF8=bool(config.get("smtputf8", True)))

    loop = asyncio.get_running_loop()
    server = await loop.create_server(factory, host="127.0.0.1", port=0,
                                      ssl=tls_context if implicit else None)
    port = server.sockets[0].getsockname()[1]
    print(f"PORT {port}", flush=True)
    # Serve until the test closes our standard input.
    await loop.run_in_executor(None, sys.stdin.read)
    server.close()


def main():
    with open(sys.argv[1], encoding="utf-8") as file:
        config = json.load(file)
    asyncio.run(serve(config))


if __name__ == "__main__":
    main()
