#!/usr/bin/env python3
"""A stateful fake of the Gmail REST service for tests, started by APIFakeHarness.h.

Usage: gmail_server.py CONFIG.json   (CONFIG: "cert", "key", "log", "dump", "tokens")

Serves, below "/gmail/v1/users/me/": GET profile; GET/POST labels, PATCH/DELETE labels/ID;
GET history (startHistoryId, maxResults, pageToken; 404 when the start is older than the kept
history); GET messages (maxResults, labelIds, includeSpamTrash, q with "after:", "is:unread",
"rfc822msgid:" or text, pageToken), newest first; GET messages/ID (format minimal, metadata with
metadataHeaders, raw); POST messages/ID/modify, /trash, /untrash; DELETE messages/ID;
POST messages/send, POST drafts, POST messages (internalDateSource). Every change is a history
record. See api_fake_common.py for tokens, faults, latency and the log.

Commands (besides the common ones):
  {"seed": [{"labels": [...], "raw": TEXT, "internalDate": MS}, ...]}   adds messages (no history)
  {"deliver": [{"labels": [...], "raw": TEXT, "internalDate": MS}, ...]} adds messages with a
                                                               messageAdded history record each
  {"seedMany": {"count": N, "labels": [...], "start": MS}}     N generated messages (no history)
  {"relabel": {"ids": [...] or "count": N, "add": [...], "remove": [...]}} changes labels with
                                                               history, as another client would
  {"deleteMessages": [ids]}                                    deletes with history
  {"label": {"name": NAME}}                                    adds a user label
  {"expireHistory": true}                                      every earlier history id is too old
  {"dumpState": true}                                          writes the mailbox to "dump"
"""

import base64
import email
import email.utils
import json
import time

import api_fake_common as common

SYSTEM_LABELS = ["INBOX", "SENT", "DRAFT", "TRASH", "SPAM", "STARRED", "IMPORTANT", "UNREAD",
                 "CATEGORY_PERSONAL"]
SUMMARY_HEADERS = ["From", "To", "Subject", "Date", "Message-ID"]


def b64url(data):
    return base64.urlsafe_b64encode(data).decode("ascii")


def b64url_decode(text):
    text = text.strip()
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


class Gmail(common.FakeService):
    base_path = "/gmail/v1/users/me/"

    def __init__(self, config):
        super().__init__(config)
        self.dump_path = config.get("dump")
        self.labels = {name: {"id": name, "name": name, "type": "system"} for name in SYSTEM_LABELS}
        self.next_label = 1
        self.messages = {}
        self.next_message = 0x18f0000000000000
        self.history = []          # (history id, record), ascending
        self.history_id = 1000
        self.min_history = 0
        self.next_draft = 1
        self.sent = []

    # ---- mailbox ----
    def new_id(self):
        self.next_message += 1
        return "%x" % self.next_message

    def add_message(self, raw, labels, internal_date=None):
        message_id = self.new_id()
        if internal_date is None:
            internal_date = int(time.time() * 1000)
        parsed = email.message_from_bytes(raw)
        self.messages[message_id] = {"id": message_id, "labels": set(labels), "raw": raw,
                                     "internalDate": int(internal_date),
                                     "headers": [(name, str(value)) for name, value in parsed.items()],
                                     "mimeType": parsed.get_content_type()}
        return message_id

    def record(self, kind, message_id, labels=None):
        self.history_id += 1
        entry = {"id": str(self.history_id), "messages": [{"id": message_id}]}
        item = {"message": {"id": message_id}}
        if labels is not None:
            item["labelIds"] = sorted(labels)
        entry[kind] = [item]
        self.history.append((self.history_id, entry))

    def change_labels(self, message_id, add, remove):
        message = self.messages[message_id]
        added = [label for label in add if label not in message["labels"]]
        removed = [label for label in remove if label in message["labels"]]
        message["labels"] |= set(add)
        message["labels"] -= set(remove)
        if added:
            self.record("labelsAdded", message_id, added)
        if removed:
            self.record("labelsRemoved", message_id, removed)

    def resource(self, message, fmt="minimal", wanted=None):
        value = {"id": message["id"], "threadId": message["id"],
                 "labelIds": sorted(message["labels"]), "historyId": str(self.history_id),
                 "internalDate": str(message["internalDate"]),
                 "sizeEstimate": len(message["raw"])}
        if fmt == "metadata":
            headers = [{"name": name, "value": header_value}
                       for name, header_value in message["headers"]
                       if wanted is None or name.lower() in wanted]
            value["payload"] = {"mimeType": message["mimeType"], "headers": headers}
        elif fmt == "raw":
            value["raw"] = b64url(message["raw"])
        return value

    def matches(self, message, query):
        parsed = None
        for token in query.split():
            if token.startswith("after:"):
                if message["internalDate"] // 1000 <= int(token[6:]):
                    return False
            elif token == "is:unread":
                if "UNREAD" not in message["labels"]:
                    return False
            elif token.startswith("rfc822msgid:"):
                wanted = token[len("rfc822msgid:"):].strip("<>")
                parsed = parsed or email.message_from_bytes(message["raw"])
                if (parsed.get("Message-ID") or "").strip().strip("<>") != wanted:
                    return False
            elif token.lower().encode() not in message["raw"].lower():
                return False
        return True

    # ---- requests ----
    def handle(self, method, path, query, headers, body):
        first = lambda name, default=None: query.get(name, [default])[0]
        if path == ["profile"] and method == "GET":
            return common.json_answer(200, {"emailAddress": "me@example.test",
                                            "messagesTotal": len(self.messages),
                                            "historyId": str(self.history_id)})
        if path == ["labels"]:
            if method == "GET":
                return common.json_answer(200, {"labels": list(self.labels.values())})
            if method == "POST":
                request = json.loads(body)
                if any(label["name"] == request["name"] for label in self.labels.values()):
                    return common.error_answer(409, "Label name exists or conflicts")
                label_id = "Label_%d" % self.next_label
                self.next_label += 1
                self.labels[label_id] = {"id": label_id, "name": request["name"], "type": "user"}
                return common.json_answer(200, self.labels[label_id])
        if len(path) == 2 and path[0] == "labels":
            label = self.labels.get(path[1])
            if label is None:
                return common.error_answer(404, "Requested entity was not found.", "notFound")
            if method == "PATCH":
                label["name"] = json.loads(body)["name"]
                return common.json_answer(200, label)
            if method == "DELETE":
                for message_id, message in list(self.messages.items()):
                    if path[1] in message["labels"]:
                        self.change_labels(message_id, [], [path[1]])
                del self.labels[path[1]]
                return common.Answer(204)
        if path == ["history"] and method == "GET":
            start = int(first("startHistoryId", "0"))
            if start < self.min_history:
                return common.error_answer(404, "Requested entity was not found.", "notFound")
            records = [record for hid, record in self.history if hid > start]
            size = int(first("maxResults", "100"))
            offset = int(first("pageToken", "0"))
            page = {"history": records[offset:offset + size], "historyId": str(self.history_id)}
            if offset + size < len(records):
                page["nextPageToken"] = str(offset + size)
            return common.json_answer(200, page)
        if path == ["messages"] and method == "GET":
            labels = query.get("labelIds", [])
            spam_trash = first("includeSpamTrash") == "true"
            q = first("q", "")
            found = []
            for message in self.messages.values():
                if any(label not in message["labels"] for label in labels):
                    continue
                if not spam_trash and message["labels"] & {"SPAM", "TRASH"}:
                    continue
                if q and not self.matches(message, q):
                    continue
                found.append(message)
            found.sort(key=lambda m: (m["internalDate"], m["id"]), reverse=True)
            size = int(first("maxResults", "100"))
            offset = int(first("pageToken", "0"))
            page = {"messages": [{"id": m["id"], "threadId": m["id"]}
                                 for m in found[offset:offset + size]],
                    "resultSizeEstimate": len(found)}
            if offset + size < len(found):
                page["nextPageToken"] = str(offset + size)
            return common.json_answer(200, page)
        if path == ["messages"] and method == "POST":
            request = json.loads(body)
            raw = b64url_decode(request["raw"])
            date = None
            if first("internalDateSource") == "dateHeader":
                header = email.message_from_bytes(raw).get("Date")
                if header:
                    date = int(email.utils.parsedate_to_datetime(header).timestamp() * 1000)
            message_id = self.add_message(raw, request.get("labelIds", []), date)
            self.record("messagesAdded", message_id)
            return common.json_answer(200, self.resource(self.messages[message_id]))
        if path == ["messages", "send"] and method == "POST":
            raw = b64url_decode(json.loads(body)["raw"])
            self.sent.append(raw.decode("utf-8", "replace"))
            message_id = self.add_message(raw, ["SENT"])
            self.record("messagesAdded", message_id)
            return common.json_answer(200, self.resource(self.messages[message_id]))
        if path == ["drafts"] and method == "POST":
            raw = b64url_decode(json.loads(body)["message"]["raw"])
            message_id = self.add_message(raw, ["DRAFT"])
            self.record("messagesAdded", message_id)
            draft_id = "r%d" % self.next_draft
            self.next_draft += 1
            return common.json_answer(200, {"id": draft_id,
                                            "message": self.resource(self.messages[message_id])})
        if len(path) >= 2 and path[0] == "messages":
            message = self.messages.get(path[1])
            if message is None:
                return common.error_answer(404, "Requested entity was not found.", "notFound")
            if len(path) == 2 and method == "GET":
                fmt = first("format", "full")
                wanted = {name.lower() for name in query.get("metadataHeaders", [])} or None
                return common.json_answer(200, self.resource(message, fmt, wanted))
            if len(path) == 2 and method == "DELETE":
                del self.messages[path[1]]
                self.record("messagesDeleted", path[1])
                return common.Answer(204)
            if len(path) == 3 and method == "POST":
                action = path[2]
                if action == "modify":
                    request = json.loads(body)
                    self.change_labels(path[1], request.get("addLabelIds", []),
                                       request.get("removeLabelIds", []))
                elif action == "trash":
                    self.change_labels(path[1], ["TRASH"], [])
                elif action == "untrash":
                    self.change_labels(path[1], [], ["TRASH"])
                else:
                    return common.error_answer(400, "unknown action")
                return common.json_answer(200, self.resource(message))
        return common.error_answer(404, "Not Found")

    # ---- commands ----
    def command(self, request):
        if "seed" in request:
            ids = [self.add_message(item["raw"].encode("utf-8"), item.get("labels", ["INBOX"]),
                                    item.get("internalDate"))
                   for item in request["seed"]]
            return {"ok": True, "ids": ids}
        if "deliver" in request:
            ids = []
            for item in request["deliver"]:
                labels = item.get("labels", ["INBOX"])
                message_id = self.add_message(item["raw"].encode("utf-8"), labels,
                                              item.get("internalDate"))
                self.record("messagesAdded", message_id)
                ids.append(message_id)
            return {"ok": True, "ids": ids}
        if "seedMany" in request:
            order = request["seedMany"]
            start = int(order.get("start", 1700000000000))
            ids = []
            for index in range(int(order["count"])):
                raw = common.bulk_message(index)
                ids.append(self.add_message(raw, order.get("labels", ["INBOX"]), start + index))
            return {"ok": True, "count": len(ids)}
        if "relabel" in request:
            order = request["relabel"]
            ids = order.get("ids")
            if ids is None:
                ids = sorted(self.messages)[:int(order["count"])]
            for message_id in ids:
                self.change_labels(message_id, order.get("add", []), order.get("remove", []))
            return {"ok": True, "count": len(ids)}
        if "deleteMessages" in request:
            for message_id in request["deleteMessages"]:
                if self.messages.pop(message_id, None) is not None:
                    self.record("messagesDeleted", message_id)
            return {"ok": True}
        if "label" in request:
            label_id = "Label_%d" % self.next_label
            self.next_label += 1
            self.labels[label_id] = {"id": label_id, "name": request["label"]["name"],
                                     "type": "user"}
            return {"ok": True, "id": label_id}
        if "expireHistory" in request:
            self.min_history = self.history_id + 1
            return {"ok": True}
        if "dumpState" in request:
            state = {"historyId": self.history_id, "labels": list(self.labels.values()),
                     "sent": self.sent, "messages": []}
            for message in sorted(self.messages.values(), key=lambda m: m["id"]):
                parsed = email.message_from_bytes(message["raw"])
                state["messages"].append({"id": message["id"],
                                          "labels": sorted(message["labels"]),
                                          "subject": parsed.get("Subject", ""),
                                          "messageID": parsed.get("Message-ID", ""),
                                          "raw": message["raw"].decode("utf-8", "replace")})
            with open(self.dump_path, "w", encoding="utf-8") as out:
                json.dump(state, out)
            return {"ok": True}
        return None


if __name__ == "__main__":
    common.run(Gmail)
