#!/usr/bin/env python3
"""A stateful fake of the Microsoft Graph mail service for tests, started by APIFakeHarness.h.

Usage: graph_server.py CONFIG.json   (CONFIG: "cert", "key", "log", "dump", "tokens")

Serves, below "/v1.0/me/": GET mailFolders/WELL-KNOWN-NAME-OR-ID ($select); GET mailFolders and
mailFolders/ID/childFolders ($top, $skip, "@odata.nextLink"); POST mailFolders,
mailFolders/ID/childFolders, mailFolders/ID/move; PATCH and DELETE mailFolders/ID;
GET mailFolders/ID/messages/delta (paged by "odata.maxpagesize" in Prefer, "@odata.deltaLink" on
the last page; following a link gives what changed in the folder since, "@removed" for messages
that left it; 410 when the link has expired); GET mailFolders/ID/messages ($filter
"receivedDateTime ge", "isRead eq false", "internetMessageId eq '...'", $search, $top, $skip);
GET messages/ID ($select, the size property) and messages/ID/$value; PATCH messages/ID;
POST messages/ID/move, /copy, /permanentDelete; POST sendMail and mailFolders/ID/messages with
base64 MIME as text/plain. Message ids are immutable and carry "-", "_" and "=". See
api_fake_common.py for tokens, faults, latency and the log.

Commands (besides the common ones):
  {"seed": [{"folder": WELL-KNOWN-OR-ID, "raw": TEXT, "isRead": B, "flagged": B,
             "received": ISO}, ...]}                         adds messages
  {"seedMany": {"count": N, "folder": NAME}}                  N generated messages
  {"change": {"ids": [...] or "count": N, "folder": NAME, "isRead": B, "flagged": B}}
  {"folder": {"name": NAME, "parent": ID-OR-NAME}}            adds a folder
  {"expireDelta": true}                                       every earlier delta link answers 410
  {"nextLinkHost": HOST}                                      next and delta links name this host
  {"omitHeaders": true}                                       messages come without
                                                              internetMessageHeaders
  {"withoutArchive": true}                                    the account has no archive folder
  {"dumpState": true}                                         writes the mailbox to "dump"
"""

import base64
import email
import email.utils
import json
import re
from urllib.parse import quote
from datetime import datetime, timezone

import api_fake_common as common

WELL_KNOWN = {"inbox": "Inbox", "sentitems": "Sent Items", "drafts": "Drafts",
              "deleteditems": "Deleted Items", "junkemail": "Junk Email", "archive": "Archive"}


def iso(moment):
    return moment.astimezone(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def parse_iso(text):
    return datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=timezone.utc)


def address(value):
    name, mail = email.utils.parseaddr(value or "")
    return {"emailAddress": {"name": name or mail, "address": mail}} if mail else None


class Graph(common.FakeService):
    base_path = "/v1.0/me/"

    def __init__(self, config):
        super().__init__(config)
        self.dump_path = config.get("dump")
        self.folders = {}        # id -> {"id", "displayName", "parent", "wellKnown"}
        self.messages = {}       # id -> message
        self.changes = []        # (sequence, folder id, message id)
        self.sequence = 100
        self.min_sequence = 0
        self.next_id = 1
        self.link_host = None
        self.omit_headers = False
        self.sent = []
        self.root = "root-folder"
        for name, display in WELL_KNOWN.items():
            self.add_folder(display, self.root, name)

    # ---- ids and folders ----
    def make_id(self, kind):
        self.next_id += 1
        # Immutable ids look like base64 with "-", "_" and "=".
        return "AAk-%s_%06d=" % (kind, self.next_id)

    def add_folder(self, name, parent, well_known=None):
        folder_id = self.make_id("F")
        self.folders[folder_id] = {"id": folder_id, "displayName": name, "parent": parent,
                                   "wellKnown": well_known}
        return folder_id

    def resolve(self, name_or_id):
        if name_or_id in self.folders:
            return name_or_id
        for folder in self.folders.values():
            if folder["wellKnown"] == name_or_id:
                return folder["id"]
        if name_or_id == "msgfolderroot":
            return self.root
        return None

    def folder_object(self, folder):
        children = [f for f in self.folders.values() if f["parent"] == folder["id"]]
        count = sum(1 for m in self.messages.values() if m["folder"] == folder["id"])
        return {"id": folder["id"], "displayName": folder["displayName"],
                "parentFolderId": folder["parent"], "childFolderCount": len(children),
                "totalItemCount": count}

    def link(self, path, params):
        origin = self.origin()
        if self.link_host:
            origin = "https://%s:%d" % (self.link_host, self.port)
        query = "&".join("%s=%s" % (name, quote(str(value), safe=",")) for name, value in params)
        return origin + self.base_path + path + ("?" + query if query else "")

    # ---- messages ----
    def note(self, folder_id, message_id):
        self.sequence += 1
        self.changes.append((self.sequence, folder_id, message_id))

    def add_message(self, folder_id, raw, is_read=False, flagged=False, received=None,
                    is_draft=False):
        message_id = self.make_id("M")
        self.messages[message_id] = {"id": message_id, "folder": folder_id, "raw": raw,
                                     "isRead": is_read, "flagged": flagged,
                                     "isDraft": is_draft,
                                     "received": received or datetime.now(timezone.utc),
                                     "parsed": email.message_from_bytes(raw)}
        self.note(folder_id, message_id)
        return message_id

    def message_object(self, message, select=None):
        parsed = message["parsed"]
        value = {"id": message["id"], "isRead": message["isRead"], "isDraft": message["isDraft"],
                 "flag": {"flagStatus": "flagged" if message["flagged"] else "notFlagged"},
                 "receivedDateTime": iso(message["received"]),
                 "subject": parsed.get("Subject", ""),
                 "internetMessageId": parsed.get("Message-ID", ""),
                 "parentFolderId": message["folder"]}
        if parsed.get("From"):
            value["from"] = address(parsed.get("From"))
            value["sender"] = address(parsed.get("From"))
        value["toRecipients"] = [a for a in (address(v) for v in parsed.get_all("To", [])) if a]
        if parsed.get("Date"):
            value["sentDateTime"] = iso(email.utils.parsedate_to_datetime(parsed.get("Date")))
        if not self.omit_headers:
            value["internetMessageHeaders"] = [{"name": name, "value": str(header)}
                                               for name, header in parsed.items()]
        value["singleValueExtendedProperties"] = [{"id": "Integer 0xe08",
                                                   "value": str(len(message["raw"]))}]
        if select:
            wanted = set(select.split(",")) | {"id"}
            value = {k: v for k, v in value.items()
                     if k in wanted or k == "singleValueExtendedProperties"}
        return value

    def matches(self, message, query):
        if "$filter" in query:
            text = query["$filter"][0]
            found = re.match(r"receivedDateTime ge (\S+)$", text)
            if found:
                return message["received"] >= parse_iso(found.group(1))
            if text == "isRead eq false":
                return not message["isRead"]
            found = re.match(r"internetMessageId eq '(.*)'$", text)
            if found:
                wanted = found.group(1).replace("''", "'")
                parsed = email.message_from_bytes(message["raw"])
                return (parsed.get("Message-ID") or "").strip() == wanted
            return False
        if "$search" in query:
            needle = query["$search"][0].strip('"').lower().encode()
            return needle in message["raw"].lower()
        return True

    def paged(self, items, query, path, params):
        top = int(query.get("$top", ["10"])[0])
        skip = int(query.get("$skip", ["0"])[0])
        page = {"value": items[skip:skip + top]}
        if skip + top < len(items):
            page["@odata.nextLink"] = self.link(path, params + [("$top", top),
                                                                ("$skip", skip + top)])
        return page

    def delta(self, folder_id, path, query, headers):
        prefer = headers.get("Prefer", "")
        found = re.search(r"odata\.maxpagesize=(\d+)", prefer)
        size = int(found.group(1)) if found else 50
        token = query.get("$deltatoken", [None])[0]
        skip = int(query.get("$skiptoken", ["0"])[0])
        mark = int(query.get("$mark", [str(self.sequence)])[0])
        select = query.get("$select", [None])[0]
        if token is None:
            items = [self.message_object(m, select)
                     for m in sorted(self.messages.values(), key=lambda m: m["id"])
                     if m["folder"] == folder_id]
            params = [("$mark", mark)]
            if select:
                params.append(("$select", select))
        else:
            if int(token) < self.min_sequence:
                return common.error_answer(410, "The sync state has expired.",
                                           "syncStateNotFound")
            touched = []
            for sequence, changed_folder, message_id in self.changes:
                if int(token) < sequence <= mark and changed_folder == folder_id \
                        and message_id not in touched:
                    touched.append(message_id)
            items = []
            for message_id in touched:
                message = self.messages.get(message_id)
                if message is not None and message["folder"] == folder_id:
                    items.append(self.message_object(message,
                                                     "isRead,isDraft,flag,receivedDateTime"))
                else:
                    items.append({"id": message_id, "@removed": {"reason": "deleted"}})
            params = [("$deltatoken", token), ("$mark", mark)]
        page = {"value": items[skip:skip + size]}
        if skip + size < len(items):
            page["@odata.nextLink"] = self.link(path, params + [("$skiptoken", skip + size)])
        else:
            page["@odata.deltaLink"] = self.link(path, [("$deltatoken", mark)])
        return common.json_answer(200, page)

    # ---- requests ----
    def handle(self, method, path, query, headers, body):
        prefer = headers.get("Prefer", "")
        if 'IdType="ImmutableId"' not in prefer:
            return common.error_answer(400, "expected immutable ids")
        if path and path[0] == "mailFolders":
            return self.handle_folders(method, path, query, headers, body)
        if path == ["sendMail"] and method == "POST":
            raw = base64.b64decode(body)
            self.sent.append(raw.decode("utf-8", "replace"))
            self.add_message(self.resolve("sentitems"), raw, is_read=True)
            return common.Answer(202)
        if len(path) >= 2 and path[0] == "messages":
            message = self.messages.get(path[1])
            if message is None:
                return common.error_answer(404, "The specified object was not found in the store.",
                                           "ErrorItemNotFound")
            if len(path) == 2 and method == "GET":
                return common.json_answer(200, self.message_object(
                    message, query.get("$select", [None])[0]))
            if path[2:] == ["$value"] and method == "GET":
                return common.Answer(200, message["raw"], content_type="text/plain")
            if len(path) == 2 and method == "PATCH":
                changes = json.loads(body)
                if "isRead" in changes:
                    message["isRead"] = bool(changes["isRead"])
                if "flag" in changes:
                    message["flagged"] = changes["flag"].get("flagStatus") == "flagged"
                self.note(message["folder"], message["id"])
                return common.json_answer(200, self.message_object(message))
            if len(path) == 3 and method == "POST":
                action = path[2]
                if action == "permanentDelete":
                    del self.messages[path[1]]
                    self.note(message["folder"], path[1])
                    return common.Answer(204)
                destination = self.resolve(json.loads(body).get("destinationId", ""))
                if destination is None:
                    return common.error_answer(404, "destination not found", "ErrorItemNotFound")
                if action == "move":
                    self.note(message["folder"], message["id"])
                    message["folder"] = destination
                    self.note(destination, message["id"])
                    return common.json_answer(201, self.message_object(message))
                if action == "copy":
                    copy_id = self.add_message(destination, message["raw"], message["isRead"],
                                               message["flagged"], message["received"])
                    return common.json_answer(201, self.message_object(self.messages[copy_id]))
        return common.error_answer(404, "Resource not found")

    def handle_folders(self, method, path, query, headers, body):
        if path == ["mailFolders"]:
            if method == "GET":
                items = [self.folder_object(f) for f in self.folders.values()
                         if f["parent"] == self.root]
                return common.json_answer(200, self.paged(items, query, "mailFolders", []))
            if method == "POST":
                return self.create_folder(self.root, json.loads(body))
        folder_id = self.resolve(path[1]) if len(path) > 1 else None
        if folder_id is None or folder_id == self.root:
            return common.error_answer(404, "The specified folder could not be found.",
                                       "ErrorFolderNotFound")
        folder = self.folders[folder_id]
        rest = path[2:]
        if not rest:
            if method == "GET":
                value = self.folder_object(folder)
                if "$select" in query:
                    value = {"id": value["id"]}
                return common.json_answer(200, value)
            if method == "PATCH":
                folder["displayName"] = json.loads(body)["displayName"]
                return common.json_answer(200, self.folder_object(folder))
            if method == "DELETE":
                self.delete_folder(folder_id)
                return common.Answer(204)
        if rest == ["childFolders"]:
            if method == "GET":
                items = [self.folder_object(f) for f in self.folders.values()
                         if f["parent"] == folder_id]
                return common.json_answer(200, self.paged(
                    items, query, "mailFolders/%s/childFolders" % folder_id, []))
            if method == "POST":
                return self.create_folder(folder_id, json.loads(body))
        if rest == ["move"] and method == "POST":
            destination = self.resolve(json.loads(body)["destinationId"])
            if destination is None:
                return common.error_answer(404, "destination not found", "ErrorFolderNotFound")
            folder["parent"] = destination
            return common.json_answer(201, self.folder_object(folder))
        if rest == ["messages", "delta"] and method == "GET":
            return self.delta(folder_id, "mailFolders/%s/messages/delta" % folder_id, query, headers)
        if rest == ["messages"] and method == "GET":
            items = [{"id": m["id"]} for m in sorted(self.messages.values(),
                                                      key=lambda m: m["received"], reverse=True)
                     if m["folder"] == folder_id and self.matches(m, query)]
            params = [(name, values[0]) for name, values in query.items()
                      if name not in ("$top", "$skip")]
            return common.json_answer(200, self.paged(
                items, query, "mailFolders/%s/messages" % folder_id, params))
        if rest == ["messages"] and method == "POST":
            raw = base64.b64decode(body)
            message_id = self.add_message(folder_id, raw, is_draft=True)
            return common.json_answer(201, self.message_object(self.messages[message_id]))
        return common.error_answer(404, "Resource not found")

    def create_folder(self, parent, request):
        name = request["displayName"]
        if any(f["parent"] == parent and f["displayName"] == name for f in self.folders.values()):
            return common.error_answer(409, "A folder with the specified name already exists.",
                                       "ErrorFolderExists")
        folder_id = self.add_folder(name, parent)
        return common.json_answer(201, self.folder_object(self.folders[folder_id]))

    def delete_folder(self, folder_id):
        for child in [f["id"] for f in self.folders.values() if f["parent"] == folder_id]:
            self.delete_folder(child)
        for message_id in [m["id"] for m in self.messages.values() if m["folder"] == folder_id]:
            del self.messages[message_id]
            self.note(folder_id, message_id)
        del self.folders[folder_id]

    # ---- commands ----
    def command(self, request):
        if "seed" in request:
            ids = []
            for item in request["seed"]:
                received = parse_iso(item["received"]) if "received" in item else None
                ids.append(self.add_message(self.resolve(item.get("folder", "inbox")),
                                            item["raw"].encode("utf-8"), item.get("isRead", False),
                                            item.get("flagged", False), received))
            return {"ok": True, "ids": ids}
        if "seedMany" in request:
            order = request["seedMany"]
            folder_id = self.resolve(order.get("folder", "inbox"))
            for index in range(int(order["count"])):
                raw = common.bulk_message(index)
                self.add_message(folder_id, raw,
                                 received=datetime.fromtimestamp(1700000000 + index, timezone.utc))
            return {"ok": True}
        if "change" in request:
            order = request["change"]
            folder_id = self.resolve(order.get("folder", "inbox"))
            ids = order.get("ids")
            if ids is None:
                ids = sorted(m["id"] for m in self.messages.values()
                             if m["folder"] == folder_id)[:int(order["count"])]
            for message_id in ids:
                message = self.messages[message_id]
                if "isRead" in order:
                    message["isRead"] = order["isRead"]
                if "flagged" in order:
                    message["flagged"] = order["flagged"]
                self.note(message["folder"], message_id)
            return {"ok": True, "count": len(ids)}
        if "folder" in request:
            parent = self.resolve(request["folder"].get("parent", "msgfolderroot"))
            return {"ok": True, "id": self.add_folder(request["folder"]["name"], parent)}
        if "expireDelta" in request:
            self.min_sequence = self.sequence + 1
            return {"ok": True}
        if "nextLinkHost" in request:
            self.link_host = request["nextLinkHost"]
            return {"ok": True}
        if "omitHeaders" in request:
            self.omit_headers = bool(request["omitHeaders"])
            return {"ok": True}
        if "withoutArchive" in request:
            archive = self.resolve("archive")
            if archive:
                self.delete_folder(archive)
            return {"ok": True}
        if "dumpState" in request:
            state = {"sent": self.sent, "folders": [], "messages": []}
            for folder in self.folders.values():
                path, cursor = [folder["displayName"]], folder
                while cursor["parent"] in self.folders:
                    cursor = self.folders[cursor["parent"]]
                    path.insert(0, cursor["displayName"])
                state["folders"].append({"id": folder["id"], "path": "/".join(path),
                                         "wellKnown": folder["wellKnown"]})
            for message in sorted(self.messages.values(), key=lambda m: m["id"]):
                parsed = email.message_from_bytes(message["raw"])
                state["messages"].append({"id": message["id"], "folder": message["folder"],
                                          "isRead": message["isRead"],
                                          "flagged": message["flagged"],
                                          "subject": parsed.get("Subject", ""),
                                          "messageID": parsed.get("Message-ID", ""),
                                          "raw": message["raw"].decode("utf-8", "replace")})
            with open(self.dump_path, "w", encoding="utf-8") as out:
                json.dump(state, out)
            return {"ok": True}
        return None


if __name__ == "__main__":
    common.run(Graph)
