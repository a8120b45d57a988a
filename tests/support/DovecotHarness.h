#pragma once

// A real IMAP server for peer tests: Dovecot on 127.0.0.1, started per harness with its own
// configuration, TLS identity from a test authority, passwd-file users and a private mail folder,
// all in a temporary folder that is removed afterwards. Dovecot's login processes run as
// "dovenull" and its internal processes and the test users as "dovecot" (when the tests run as
// root; otherwise everything runs as the current user).

#include "support/TLSServerHarness.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <spawn.h>

namespace zarodido::testsupport {

class DovecotHarness {
public:
  struct User {
    std::string name;
    std::string password;
  };

  /// Starts Dovecot with a STARTTLS listener and an implicit-TLS listener, the users, and
  /// `extraConfig` appended to the configuration (for example an imap_capability line). Throws
  /// std::runtime_error when it does not come up within 10 s.
  DovecotHarness(const TestCertificates::Issued& identity, const std::vector<User>& users,
                 const std::string& extraConfig = "") {
    resolveAccounts();
    ::chmod(folder_.path().c_str(), 0755);
    std::filesystem::create_directories(folder_.path() / "home");
    std::ofstream passwd(path("passwd"));
    for (const User& user : users) {
      std::filesystem::path home = folder_.path() / "home" / user.name;
      std::filesystem::create_directories(home);
      owned(home);
      passwd << user.name << ":{PLAIN}" << user.password << ":" << uid_ << ":" << gid_
             << "::" << home.string() << "::\n";
    }
    passwd.close();
    owned(folder_.path() / "home");

    for (int attempt = 0; attempt < 3 && pid_ <= 0; ++attempt)
      tryStart(identity, extraConfig);
    if (pid_ <= 0)
      throw std::runtime_error("dovecot did not start; log:\n" + log());
  }
  ~DovecotHarness() { stop(); }
  DovecotHarness(const DovecotHarness&) = delete;
  DovecotHarness& operator=(const DovecotHarness&) = delete;

  /// The plain listener (for STARTTLS) and the implicit-TLS one.
  uint16_t startTLSPort() const { return plainPort_; }
  uint16_t implicitTLSPort() const { return tlsPort_; }
  /// Dovecot's log so far (for failure messages).
  std::string log() const {
    std::error_code ignored;
    if (!std::filesystem::exists(path("dovecot.log"), ignored))
      return "";
    return readTextFile(path("dovecot.log"));
  }

  /// The imap_capability line (for extraConfig) that announces Dovecot's usual capabilities after
  /// sign-in except `hidden`, so that a client takes its paths for servers without them. Dovecot
  /// still understands the hidden commands; only what it announces changes.
  static std::string hidingCapabilities(const std::vector<std::string>& hidden) {
    static const std::string usual =
        "IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE SORT SORT=DISPLAY THREAD=REFERENCES "
        "THREAD=REFS THREAD=ORDEREDSUBJECT MULTIAPPEND URL-PARTIAL CATENATE UNSELECT CHILDREN "
        "NAMESPACE UIDPLUS LIST-EXTENDED I18NLEVEL=1 CONDSTORE QRESYNC ESEARCH ESORT SEARCHRES "
        "WITHIN CONTEXT=SEARCH LIST-STATUS BINARY MOVE SNIPPET=FUZZY PREVIEW=FUZZY PREVIEW "
        "STATUS=SIZE SAVEDATE LITERAL+ NOTIFY SPECIAL-USE";
    std::string line = "imap_capability =";
    std::istringstream tokens(usual);
    for (std::string token; tokens >> token;) {
      if (std::find(hidden.begin(), hidden.end(), token) == hidden.end())
        line += " " + token;
    }
    return line + "\n";
  }

  /// Runs doveadm with `args` against this instance (as root it acts as the mail user), `input`
  /// on its standard input. Returns its output; throws std::runtime_error with the output when it
  /// fails or takes longer than 30 s.
  std::string doveadm(const std::vector<std::string>& args, const std::string& input = "") const {
    // Files of this call alone: a test may call doveadm from two threads at once (the main
    // thread polling the server while a fault rule on the engine's thread delivers), and a
    // shared input file truncated under a running save stores an empty message.
    static std::atomic<uint64_t> calls{0};
    const std::string name = "doveadm-" + std::to_string(++calls);
    const std::filesystem::path in = path(name + ".in");
    const std::filesystem::path out = path(name + ".out");
    struct Removed {
      std::filesystem::path in, out;
      ~Removed() {
        std::error_code ignored;
        std::filesystem::remove(in, ignored);
        std::filesystem::remove(out, ignored);
      }
    } removed{in, out};
    {
      std::ofstream file(in, std::ios::binary | std::ios::trunc);
      file << input;
    }
    std::vector<std::string> argv = {"doveadm", "-c", path("dovecot.conf").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> pointers;
    for (const std::string& arg : argv)
      pointers.push_back(const_cast<char*>(arg.c_str()));
    pointers.push_back(nullptr);
    pid_t pid = 0;
    int started = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
      throw std::runtime_error("cannot start doveadm");
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > limit) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        throw std::runtime_error("doveadm did not finish: " + readTextFile(out));
      }
      pollfd none{-1, 0, 0};
      ::poll(&none, 0, 10);
    }
    std::string output = readTextFile(out);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error("doveadm " + args.front() + " failed: " + output);
    return output;
  }

  /// Puts messages straight into the user's INBOX as maildir files, in order, marked seen;
  /// Dovecot indexes them at the next session that opens the mailbox. Much faster than delivering
  /// them one by one, for large test mailboxes. Throws std::runtime_error when a file cannot be
  /// written.
  void fillInbox(const std::string& user, const std::vector<std::string>& messages) const {
    writeMaildir(folder_.path() / "home" / user / "Maildir", messages, "S");
  }

  /// The user's home folder, where the mail lives (sdbox: sdbox/mailboxes/<mailbox>/dbox-Mails/
  /// u.<uid>, one file per message).
  std::filesystem::path home(const std::string& user) const { return folder_.path() / "home" / user; }

  /// Makes the file of message `uid` of the user's sdbox mailbox unreadable for the server (mode
  /// 000, as a delivery agent running as another user leaves it), the header fields and structure
  /// the server cached of it dropped too (it never read that message), or readable again. Throws
  /// std::runtime_error when the file is not there or doveadm fails.
  void setMessageReadable(const std::string& user, const std::string& mailbox, uint32_t uid,
                          bool readable) const {
    const std::filesystem::path file =
        home(user) / "sdbox" / "mailboxes" / mailbox / "dbox-Mails" / ("u." + std::to_string(uid));
    if (::chmod(file.c_str(), readable ? 0600 : 0000) != 0)
      throw std::runtime_error("cannot change the mode of " + file.string());
    if (!readable)
      doveadm({"mailbox", "cache", "remove", "-u", user, "mailbox", mailbox, "uid",
               std::to_string(uid)});
  }

  /// Gives the user's mailbox a new UIDVALIDITY, as a server does after rebuilding it.
  void setUIDValidity(const std::string& user, const std::string& mailbox, uint32_t value) const {
    doveadm({"mailbox", "update", "-u", user, "--uid-validity", std::to_string(value), mailbox});
  }

  /// How many of the user's messages in `mailbox` carry `subject` (a header search), as Dovecot
  /// has them: what a client stored or copied there, read without an IMAP session.
  std::size_t countWithSubject(const std::string& user, const std::string& mailbox,
                               const std::string& subject) const {
    const std::string output =
        doveadm({"-f", "flow", "fetch", "-u", user, "uid", "mailbox", mailbox, "header", "Subject", subject});
    std::size_t count = 0;
    for (std::size_t at = output.find("uid="); at != std::string::npos; at = output.find("uid=", at + 4)) ++count;
    return count;
  }

  /// Stores `message` in the user's mailbox as delivered mail (no IMAP session involved).
  void deliver(const std::string& user, const std::string& mailbox,
               const std::string& message) const {
    doveadm({"save", "-u", user, "-m", mailbox}, message);
  }

  /// Stores `messages` in the user's mailbox as delivered mail, in order (each after what the
  /// mailbox holds), in one doveadm run however many: they are written as a maildir of the
  /// harness's own and imported from it. Throws std::runtime_error when a file cannot be written
  /// or doveadm fails.
  void deliverAll(const std::string& user, const std::string& mailbox,
                  const std::vector<std::string>& messages) const {
    if (messages.empty()) return;
    static std::atomic<uint64_t> imports{0};
    const std::filesystem::path source = path("import-" + std::to_string(++imports));
    // The source's INBOX is its root; any other mailbox a folder of the root (its layout's).
    const std::filesystem::path folder = mailbox == "INBOX" ? source : source / ("." + mailbox);
    writeMaildir(source, {}, "");
    writeMaildir(folder, messages, "");
    doveadm({"import", "-u", user, "maildir:" + source.string(), "", "mailbox", mailbox, "all"});
    std::error_code ignored;
    std::filesystem::remove_all(source, ignored);
  }

  /// Stores `count` copies of `message` in the user's mailbox, after what it holds, in a few
  /// doveadm runs however many: the message is stored once in a mailbox of the harness's own, its
  /// copies copied there again until there are `count`, then all moved across and that mailbox
  /// removed.
  void deliverCopies(const std::string& user, const std::string& mailbox,
                     const std::string& message, std::size_t count) const {
    if (count == 0) return;
    const std::string scratch = "harness-copies";
    doveadm({"mailbox", "create", "-u", user, scratch});
    deliver(user, scratch, message);
    for (std::size_t held = 1; held < count;) {
      const std::size_t more = std::min(held, count - held);
      doveadm({"copy", "-u", user, scratch, "mailbox", scratch, "uid", "1:" + std::to_string(more)});
      held += more;
    }
    doveadm({"move", "-u", user, mailbox, "mailbox", scratch, "all"});
    doveadm({"mailbox", "delete", "-u", user, scratch});
  }

  /// Takes the server down for its clients too, as a machine that loses power: the master and
  /// every process it started die at once, so that open sessions end and nothing is left
  /// listening on the ports (a stopped master alone leaves its sessions served, and a login
  /// process it forks while others are being killed one by one keeps accepting connections it
  /// never answers). New connections are refused until restart().
  void takeDown() {
    if (pid_ <= 0)
      return;
    // The instance is a process group of its own (see launch): one signal reaches all of it,
    // including a child forked meanwhile.
    ::kill(-pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // The login processes hold the listening sockets they inherited until they are gone: a server
    // started again before then finds its ports taken and ends, while the ready check still
    // reaches the dying instance's listener.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::kill(-pid_, 0) == 0 && std::chrono::steady_clock::now() < limit) {
      pollfd none{-1, 0, 0};
      ::poll(&none, 0, 5);
    }
    pid_ = -1;
  }

  /// Starts the stopped server again on the same ports and mail, as a server back after an
  /// outage. Throws std::runtime_error when it does not come up within 10 s (say, a port that
  /// another process took meanwhile).
  void restart() {
    if (pid_ > 0)
      return;
    launch();
    if (pid_ <= 0)
      throw std::runtime_error("dovecot did not start again; log:\n" + log());
  }

  /// Stops the server and every process it started.
  void stop() {
    if (pid_ > 0) {
      stopChild(pid_);
      pid_ = -1;
    }
  }

private:
  std::filesystem::path path(const std::string& name) const { return folder_.path() / name; }

  /// Writes `messages` into the maildir folder `maildir` (made if missing) as files of its cur
  /// folder with the flags `flags` (maildir letters), named so that they sort, and so are
  /// numbered, in order. Throws std::runtime_error when a file cannot be written.
  void writeMaildir(const std::filesystem::path& maildir, const std::vector<std::string>& messages,
                    const std::string& flags) const {
    for (const char* sub : {"", "cur", "new", "tmp"}) {
      std::filesystem::create_directories(maildir / sub);
      owned(maildir / sub);
    }
    for (std::size_t i = 0; i < messages.size(); ++i) {
      char name[96];
      std::snprintf(name, sizeof name, "1700000000.M%08zuP1.harness,S=%zu:2,", i,
                    messages[i].size());
      const std::filesystem::path file = maildir / "cur" / (name + flags);
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << messages[i];
      out.close();
      if (!out)
        throw std::runtime_error("cannot write " + file.string());
      owned(file);
    }
  }

  void resolveAccounts() {
    if (::geteuid() == 0) {
      const passwd* internal = ::getpwnam("dovecot");
      const passwd* login = ::getpwnam("dovenull");
      if (internal == nullptr || login == nullptr)
        throw std::runtime_error("the dovecot and dovenull users are missing");
      uid_ = internal->pw_uid;
      gid_ = internal->pw_gid;
      internalUser_ = "dovecot";
      loginUser_ = "dovenull";
      const group* internalGroup = ::getgrgid(gid_);
      internalGroup_ = internalGroup != nullptr ? internalGroup->gr_name : "dovecot";
    } else {
      uid_ = ::geteuid();
      gid_ = ::getegid();
      const passwd* self = ::getpwuid(uid_);
      const group* own = ::getgrgid(gid_);
      if (self == nullptr || own == nullptr)
        throw std::runtime_error("cannot name the current user");
      internalUser_ = loginUser_ = self->pw_name;
      internalGroup_ = own->gr_name;
    }
  }

  void owned(const std::filesystem::path& where) const {
    if (::geteuid() == 0 && ::chown(where.c_str(), uid_, gid_) != 0)
      throw std::runtime_error("cannot hand " + where.string() + " to the mail user");
  }

  void writeConfig(const TestCertificates::Issued& identity, const std::string& extraConfig) {
    std::ofstream conf(path("dovecot.conf"));
    conf << "protocols = imap\n"
         << "listen = 127.0.0.1\n"
         << "base_dir = " << path("run").string() << "\n"
         << "state_dir = " << path("state").string() << "\n"
         << "log_path = " << path("dovecot.log").string() << "\n"
         << "ssl = yes\n"
         << "ssl_cert = <" << identity.certificate.string() << "\n"
         << "ssl_key = <" << identity.key.string() << "\n"
         << "ssl_min_protocol = TLSv1.2\n"
         << "disable_plaintext_auth = yes\n"
         << "auth_mechanisms = plain login\n"
         << "default_login_user = " << loginUser_ << "\n"
         << "default_internal_user = " << internalUser_ << "\n"
         << "default_internal_group = " << internalGroup_ << "\n"
         << "first_valid_uid = 1\n"
         << "first_valid_gid = 1\n"
         << "mail_location = maildir:~/Maildir\n"
         // Without the mailbox list index: with it, two sessions of one user can each hold one of
         // the list's and a mailbox's index locks and wait for the other's; the kernel refuses the
         // second wait and the server ends that session with a panic, and a sync then has a
         // network error for a reason no client could cause.
         << "mailbox_list_index = no\n"
         << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " << path("passwd").string()
         << "\n}\n"
         << "userdb {\n  driver = passwd-file\n  args = " << path("passwd").string() << "\n}\n"
         << "namespace inbox {\n  inbox = yes\n  separator = /\n"
         << "  mailbox Sent {\n    special_use = \\Sent\n    auto = create\n  }\n"
         << "  mailbox Trash {\n    special_use = \\Trash\n    auto = create\n  }\n"
         << "  mailbox Drafts {\n    special_use = \\Drafts\n    auto = create\n  }\n"
         << "}\n"
         << "service imap-login {\n"
         << "  inet_listener imap {\n    address = 127.0.0.1\n    port = " << plainPort_
         << "\n  }\n"
         << "  inet_listener imaps {\n    address = 127.0.0.1\n    port = " << tlsPort_
         << "\n    ssl = yes\n  }\n"
         << "}\n"
         << extraConfig << "\n";
  }

  // Starts Dovecot and waits (at most 10 s) until both listeners accept; on a lost race for a
  // port it has exited (or is stopped here) and pid_ stays -1.
  void tryStart(const TestCertificates::Issued& identity, const std::string& extraConfig) {
    plainPort_ = freeLoopbackPort();
    tlsPort_ = freeLoopbackPort();
    if (tlsPort_ == plainPort_)
      return;
    writeConfig(identity, extraConfig);
    launch();
  }

  // Runs Dovecot over the written configuration and waits (at most 10 s) until both listeners
  // accept; pid_ stays -1 when it exits first (a taken port) or never accepts.
  void launch() {
    std::string binary =
        std::filesystem::exists("/usr/sbin/dovecot") ? "/usr/sbin/dovecot" : "dovecot";
    pid_t pid = spawnProcess({binary, "-F", "-c", path("dovecot.conf").string()});
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < limit) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid)
        return; // exited: a bad configuration or a taken port
      ready = accepts(plainPort_) && accepts(tlsPort_);
      if (!ready) {
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 50);
      }
    }
    if (!ready) {
      stopChild(pid);
      return;
    }
    pid_ = pid;
  }

  static bool accepts(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
      return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
  }

  TempFolder folder_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::string internalUser_;
  std::string internalGroup_;
  std::string loginUser_;
  uint16_t plainPort_ = 0;
  uint16_t tlsPort_ = 0;
  pid_t pid_ = -1;
};

} // namespace zarodido::testsupport
