#!/usr/bin/python3
"""A small IMAP server with one mailbox, for the engine's tests of answers no real server in the
test set gives (Dovecot caps the keywords of a message), on 127.0.0.1 at a port the system picks.

Usage: imap_server.py CONFIG.json

Prints "PORT <n>" on standard output once it listens. The JSON object holds:
  tls        {"cert": path, "key": path}: TLS from the first byte with this certificate
  users      {login: password}
  messages   the INBOX at the start, in UID order: [{"raw": text, "flags": [words]}]
Standard input takes one command a line and answers each with one line:
  append <JSON message>   adds a message (as in "messages") at the next UID: "OK <uid>"
It serves until standard input closes.

What it speaks: CAPABILITY, LOGIN, AUTHENTICATE PLAIN (with an initial response), LIST, STATUS,
SELECT, EXAMINE, UID SEARCH (ALL, SINCE, UNSEEN, UID ranges), UID FETCH (UID, FLAGS, INTERNALDATE,
RFC822.SIZE, BODY.PEEK[HEADER.FIELDS (...)], BODY.PEEK[], BODYSTRUCTURE of a one-part text
message), UID STORE, NOOP, CHECK, UNSELECT, CLOSE and LOGOUT; no IDLE, no CONDSTORE. SELECT lists
every keyword of the mailbox in FLAGS and PERMANENTFLAGS, as servers do.
"""

import asyncio
import base64
import json
import re
import ssl
import sys
import threading

CAPABILITIES = "IMAP4rev1 AUTH=PLAIN SASL-IR UIDPLUS UNSELECT LITERAL+"
SYSTEM_FLAGS = ["\\Answered", "\\Flagged", "\\Deleted", "\\Seen", "\\Draft"]
UID_VALIDITY = 1700000000


class Mailbox:
    def __init__(self, messages):
        self.lock = threading.Lock()
        self.messages = []  # [uid, raw bytes, flags list]
        self.next_uid = 1
        for message in messages:
            self.append(message)

    def append(self, message):
        with self.lock:
            uid = self.next_uid
            self.next_uid += 1
            raw = message["raw"].encode("utf-8")
            self.messages.append([uid, raw, list(message.get("flags", []))])
            return uid

    def snapshot(self):
        with self.lock:
            return [list(m) for m in self.messages], self.next_uid

    def keywords(self):
        words = []
        with self.lock:
            for _, _, flags in self.messages:
                for flag in flags:
                    if not flag.startswith("\\") and flag not in words:
                        words.append(flag)
        return words

    def set_flags(self, uid, flags):
        with self.lock:
            for message in self.messages:
                if message[0] == uid:
                    message[2] = list(flags)


def parse_set(text, highest):
    """The UIDs a sequence set names (ranges with * for the highest UID)."""
    ranges = []
    for piece in text.split(","):
        bounds = piece.split(":")
        values = [highest if b == "*" else int(b) for b in bounds]
        low, high = min(values), max(values)
        ranges.append((low, high))
    return ranges


def in_set(uid, ranges):
    return any(low <= uid <= high for low, high in ranges)


def header_block(raw):
    end = raw.find(b"\r\n\r\n")
    return raw if end < 0 else raw[: end + 2]


def header_fields(raw, names):
    wanted = {name.lower() for name in names}
    out = b""
    keep = False
    for line in header_block(raw).split(b"\r\n"):
        if not line:
            continue
        if line[:1] in (b" ", b"\t"):
            if keep:
                out += line + b"\r\n"
            continue
        name = line.split(b":", 1)[0].decode("ascii", "replace").strip().lower()
        keep = name in wanted
        if keep:
            out += line + b"\r\n"
    return out + b"\r\n"


def body_structure(raw):
    end = raw.find(b"\r\n\r\n")
    body = b"" if end < 0 else raw[end + 4 :]
    lines = body.count(b"\n")
    return '("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "7BIT" %d %d)' % (len(body), lines)


def literal(data):
    return b"{%d}\r\n" % len(data) + data


class Session:
    def __init__(self, config, mailbox, reader, writer):
        self.config = config
        self.mailbox = mailbox
        self.reader = reader
        self.writer = writer
        self.selected = False

    async def send(self, data):
        if isinstance(data, str):
            data = data.encode("utf-8")
        self.writer.write(data)
        await self.writer.drain()

    async def run(self):
        await self.send("* OK [CAPABILITY %s] ready\r\n" % CAPABILITIES)
        while True:
            line = await self.reader.readline()
            if not line:
                return
            line = line.rstrip(b"\r\n").decode("utf-8", "replace")
            parts = line.split(" ", 2)
            if len(parts) < 2:
                await self.send("* BAD empty command\r\n")
                continue
            tag, verb = parts[0], parts[1].upper()
            rest = parts[2] if len(parts) > 2 else ""
            if verb == "UID":
                sub = rest.split(" ", 1)
                verb = "UID " + sub[0].upper()
                rest = sub[1] if len(sub) > 1 else ""
            handler = getattr(self, "do_" + verb.replace(" ", "_"), None)
            if handler is None:
                await self.send("%s BAD unknown command\r\n" % tag)
                continue
            if await handler(tag, rest) == "logout":
                return

    async def do_CAPABILITY(self, tag, rest):
        await self.send("* CAPABILITY %s\r\n%s OK done\r\n" % (CAPABILITIES, tag))

    def signed_in(self, login, password):
        return self.config["users"].get(login) == password

    async def do_LOGIN(self, tag, rest):
        words = [w.strip('"') for w in rest.split(" ")]
        if len(words) == 2 and self.signed_in(words[0], words[1]):
            await self.send("%s OK [CAPABILITY %s] signed in\r\n" % (tag, CAPABILITIES))
        else:
            await self.send("%s NO [AUTHENTICATIONFAILED] no\r\n" % tag)

    async def do_AUTHENTICATE(self, tag, rest):
        words = rest.split(" ")
        if len(words) == 2 and words[0].upper() == "PLAIN":
            fields = base64.b64decode(words[1]).split(b"\0")
            if len(fields) == 3 and self.signed_in(fields[1].decode(), fields[2].decode()):
                await self.send("%s OK [CAPABILITY %s] signed in\r\n" % (tag, CAPABILITIES))
                return
        await self.send("%s NO [AUTHENTICATIONFAILED] no\r\n" % tag)

    async def do_LIST(self, tag, rest):
        await self.send('* LIST (\\HasNoChildren) "/" INBOX\r\n%s OK done\r\n' % tag)

    async def do_NOOP(self, tag, rest):
        await self.send("%s OK done\r\n" % tag)

    do_CHECK = do_NOOP

    async def do_STATUS(self, tag, rest):
        messages, next_uid = self.mailbox.snapshot()
        unseen = sum(1 for m in messages if "\\Seen" not in m[2])
        await self.send(
            "* STATUS INBOX (UIDVALIDITY %d UIDNEXT %d MESSAGES %d UNSEEN %d)\r\n%s OK done\r\n"
            % (UID_VALIDITY, next_uid, len(messages), unseen, tag))

    async def do_SELECT(self, tag, rest):
        messages, next_uid = self.mailbox.snapshot()
        flags = " ".join(SYSTEM_FLAGS + self.mailbox.keywords())
        self.selected = True
        await self.send(
            "* FLAGS (%s)\r\n* OK [PERMANENTFLAGS (%s \\*)] flags\r\n* %d EXISTS\r\n* 0 RECENT\r\n"
            "* OK [UIDVALIDITY %d] v\r\n* OK [UIDNEXT %d] n\r\n%s OK [READ-WRITE] selected\r\n"
            % (flags, flags, len(messages), UID_VALIDITY, next_uid, tag))

    do_EXAMINE = do_SELECT

    async def do_UNSELECT(self, tag, rest):
        self.selected = False
        await self.send("%s OK done\r\n" % tag)

    do_CLOSE = do_UNSELECT

    async def do_LOGOUT(self, tag, rest):
        await self.send("* BYE bye\r\n%s OK done\r\n" % tag)
        return "logout"

    async def do_UID_SEARCH(self, tag, rest):
        messages, next_uid = self.mailbox.snapshot()
        highest = messages[-1][0] if messages else 0
        words = rest.upper().split()
        found = [m[0] for m in messages]
        if "UID" in words:
            ranges = parse_set(words[words.index("UID") + 1], highest)
            found = [uid for uid in found if in_set(uid, ranges)]
        if "UNSEEN" in words:
            found = [m[0] for m in messages if m[0] in found and "\\Seen" not in m[2]]
        if "HEADER" in words:
            found = []
        await self.send("* SEARCH%s\r\n%s OK done\r\n"
                        % ("".join(" %d" % uid for uid in found), tag))

    async def do_UID_FETCH(self, tag, rest):
        match = re.match(r"(\S+) \((.*)\)$", rest)
        if not match:
            await self.send("%s BAD fetch\r\n" % tag)
            return
        messages, next_uid = self.mailbox.snapshot()
        highest = messages[-1][0] if messages else 0
        ranges = parse_set(match.group(1), highest)
        items = match.group(2)
        fields = re.search(r"HEADER\.FIELDS \(([^)]*)\)", items)
        for sequence, (uid, raw, flags) in enumerate(messages, start=1):
            if not in_set(uid, ranges):
                continue
            out = b"* %d FETCH (UID %d" % (sequence, uid)
            if re.search(r"\bFLAGS\b", items):
                out += b" FLAGS (" + " ".join(flags).encode("utf-8") + b")"
            if "INTERNALDATE" in items:
                out += b' INTERNALDATE "05-Mar-2024 10:00:00 +0000"'
            if "RFC822.SIZE" in items:
                out += b" RFC822.SIZE %d" % len(raw)
            if "BODYSTRUCTURE" in items:
                out += b" BODYSTRUCTURE " + body_structure(raw).encode("ascii")
            if fields:
                names = fields.group(1).split()
                out += (b" BODY[HEADER.FIELDS (" + fields.group(1).encode("ascii") + b")] "
                        + literal(header_fields(raw, names)))
            if "BODY.PEEK[]" in items:
                out += b" BODY[] " + literal(raw)
            await self.send(out + b")\r\n")
        await self.send("%s OK done\r\n" % tag)

    async def do_UID_STORE(self, tag, rest):
        match = re.match(r"(\S+) ([+-]?)FLAGS(?:\.SILENT)? \((.*)\)$", rest)
        if match:
            messages, _ = self.mailbox.snapshot()
            highest = messages[-1][0] if messages else 0
            ranges = parse_set(match.group(1), highest)
            change = match.group(3).split()
            for uid, _, flags in messages:
                if not in_set(uid, ranges):
                    continue
                if match.group(2) == "+":
                    flags = flags + [f for f in change if f not in flags]
                elif match.group(2) == "-":
                    flags = [f for f in flags if f not in change]
                else:
                    flags = change
                self.mailbox.set_flags(uid, flags)
        await self.send("%s OK done\r\n" % tag)


def commands(mailbox):
    for line in sys.stdin:
        word, _, argument = line.strip().partition(" ")
        if word == "append":
            print("OK %d" % mailbox.append(json.loads(argument)), flush=True)
        else:
            print("ERROR unknown command", flush=True)


async def serve(config):
    mailbox = Mailbox(config.get("messages", []))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(config["tls"]["cert"], config["tls"]["key"])

    async def client(reader, writer):
        try:
            await Session(config, mailbox, reader, writer).run()
        except (ConnectionError, ssl.SSLError):
            pass
        finally:
            writer.close()

    server = await asyncio.start_server(client, "127.0.0.1", 0, ssl=context,
                                        limit=16 * 1024 * 1024)
    port = server.sockets[0].getsockname()[1]
    print("PORT %d" % port, flush=True)
    loop = asyncio.get_running_loop()
    await loop.run_in_executor(None, commands, mailbox)


def main():
    with open(sys.argv[1], encoding="utf-8") as file:
        config = json.load(file)
    asyncio.run(serve(config))


if __name__ == "__main__":
    main()
