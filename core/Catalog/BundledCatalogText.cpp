/*
 * Keeps a whole provider catalog as JSON inside the program and hands it out as a view, without
 * parsing or checking it here. The built-in catalog is the starting point of the shared
 * CatalogStore, which makes its provider definitions from it and serves it until a catalog with a
 * higher version is installed. Its version is also the floor for a catalog kept on disk:
 * loadPersisted deletes a file whose version is equal or lower, so the number in the JSON decides
 * which data wins at startup, not only the data itself.
 */
#include "Catalog/BundledCatalog.h"

namespace zarodido {

// The provider catalog that ships with the program. Hosts, domains and addresses are the
// providers' published settings; every change must keep the catalog valid, or the program stops
// on first use.
std::string_view BundledCatalog::text() {
  // The raw literal ends only at a closing parenthesis followed by catalog and a quote, so
  // parentheses in names like Other (IMAP) stay text. C++ handles no escapes here: a backslash
  // reaches the JSON reader unchanged and must be valid JSON escaping. The brace follows the
  // opening delimiter directly, so the text has no leading newline. Raise version with each change
  // of the data: against 2026110401, a kept file with 2026110401 is deleted, while one with
  // 2026110402 is installed over this text and hides edits made here. The Yandex mono letter is
  // not ASCII, so the literal must be compiled as UTF-8.
  static constexpr std::string_view json = R"catalog({
  "schemaVersion": 1,
  "version": 2026110401,
  "issuedAt": "2026-11-04T00:00:00Z",
  "providers": [
    {
      "key": "gmail",
      "name": "Gmail",
      "mono": "G",
      "auth": "app",
      "authMethods": [
        {
          "kind": "app",
          "steps": [
            "Turn on 2 Step Verification in your Google Account if it is off.",
            "Open the App passwords page and create one named {app}.",
            "Copy the 16 character password and paste it below."
          ],
          "link": {
            "label": "Open Google app passwords",
            "url": "https://myaccount.google.com/apppasswords"
          },
          "passwordName": "Google password",
          "passwordLength": 16
        }
      ],
      "listed": true,
      "domains": [
        "gmail.com",
        "googlemail.com"
      ],
      "mx": [
        "smtp.google.com",
        "*.l.google.com",
        "*.googlemail.com"
      ],
      "mxName": "Google Workspace",
      "authservIds": [
        "mx.google.com"
      ],
      "imap": {
        "host": "imap.gmail.com",
        "port": 993,
        "security": "SSL/TLS"
      },
      "smtp": {
        "host": "smtp.gmail.com",
        "port": 465,
        "security": "SSL/TLS"
      },
      "username": "email",
      "quirks": {
        "idle": true,
        "maxConnections": 15,
        "notes": [
          "IMAP is always on; there is no setting to enable it.",
          "Google recommends signing in with Google (OAuth) over app passwords."
        ]
      },
      "sources": [
        "https://support.google.com/mail/answer/7126229",
        "https://support.google.com/accounts/answer/185833",
        "https://support.google.com/a/answer/174125"
      ]
    },
    {
      "key": "outlook",
      "name": "Outlook",
      "mono": "O",
      "auth": "oauth",
      "authMethods": [
        {
          "kind": "oauth"
        }
      ],
      "listed": true,
      "domains": [
        "outlook.com",
        "hotmail.com",
        "live.com",
        "msn.com"
      ],
      "authservIds": [
        ""
      ],
      "imap": {
        "host": "outlook.office365.com",
        "port": 993,
        "security": "SSL/TLS"
      },
      "smtp": {
        "host": "smtp.office365.com",
        "port": 587,
        "security": "STARTTLS"
      },
      "username": "email",
      "regions": [
        {
          "id": "microsoft365",
          "name": "Microsoft 365",
          "mx": [
            "*.mail.protection.outlook.com"
          ],
          "imap": {
            "host": "outlook.office365.com",
            "port": 993,
            "security": "SSL/TLS"
          },
          "smtp": {
            "host": "smtp.office365.com",
            "port": 587,
            "security": "STARTTLS"
          }
        }
      ],
      "quirks": {
        "idle": true,
        "sendLimitPerDay": 10000,
        "notes": [
          "Microsoft 365 has basic authentication turned off for IMAP and POP; only OAuth works.",
          "Microsoft 365 SMTP submission is port 587 with STARTTLS; port 465 is not supported.",
          "Personal Outlook.com accounts may need POP and IMAP turned on under Settings, Mail, Forwarding and IMAP."
        ]
      },
      "sources": [
        "https://support.microsoft.com/en-us/office/pop-imap-and-smtp-settings-for-outlook-com-d088b986-291d-42b8-9564-9c414e2aa040",
        "https://learn.microsoft.com/en-us/exchange/clients-and-mobile-in-exchange-online/authenticated-client-smtp-submission",
        "https://learn.microsoft.com/en-us/exchange/client-developer/legacy-protocols/how-to-authenticate-an-imap-pop-smtp-application-by-using-oauth"
      ]
    },
    {
      "key": "icloud",
      "name": "iCloud",
      "mono": "iC",
      "auth": "app",
      "authMethods": [
        {
          "kind": "app",
          "steps": [
            "Sign in at account.apple.com and open Sign In and Security, then App Specific Passwords.",
            "Create one named {app} and copy it.",
            "Paste it below. On a custom domain, your iCloud address (for example name@icloud.com) is the username in server settings."
          ],
          "link": {
            "label": "Open Apple Account",
            "url": "https://account.apple.com/account/manage"
          },
          "passwordName": "Apple Account password",
          "passwordLength": 16
        }
      ],
      "listed": true,
      "domains": [
        "icloud.com",
        "me.com",
        "mac.com"
      ],
      "authservIds": [
        "*.icloud.com"
      ],
      "imap": {
        "host": "imap.mail.me.com",
        "port": 993,
        "security": "SSL/TLS"
      },
      "smtp": {
        "host": "smtp.mail.me.com",
        "port": 587,
        "security": "STARTTLS"
      },
      "username": "email",
      "quirks": {
        "notes": [
          "iCloud Mail does not offer POP."
        ]
      },
      "sources": [
        "https://support.apple.com/en-us/102525",
        "https://support.apple.com/en-us/102654"
      ]
    },
    {
      "key": "yahoo",
      "name": "Yahoo",
      "mono": "Y",
      "auth": "app",
      "authMethods": [
        {
          "kind": "app",
          "steps": [
            "Open the Account Security page in your Yahoo account.",
            "Choose Generate app password and name it {app}.",
            "Paste the password below."
          ],
          "link": {
            "label": "Open Yahoo Account Security",
            "url": "https://login.yahoo.com/account/security"
          },
          "passwordName": "Yahoo password",
          "passwordLength": 16
        }
      ],
      "listed": true,
      "domains": [
        "yahoo.com",
        "ymail.com",
        "rocketmail.com"
      ],
      "authservIds": [
        "*.mail.yahoo.com"
      ],
      "imap": {
        "host": "imap.mail.yahoo.com",
        "port": 993,
        "security": "SSL/TLS"
      },
      "smtp": {
        "host": "smtp.mail.yahoo.com",
        "port": 465,
        "security": "SSL/TLS"
      },
      "username": "email",
      "sources": [
        "https://help.yahoo.com/kb/SLN4075.html",
        "https://help.yahoo.com/kb/SLN15241.html"
      ]
    },
    {
      "key": "aol",
      "name": "AOL",
      "mono": "A",
      "auth": "app",
      "authMethods": [
        {
          "kind": "app",
          "steps": [
            "Open the Account Security page in your AOL account.",
            "Choose Generate app password and name it {app}.",
            "Paste the password below."
          ],
          "link": {
            "label": "Open AOL Account Security",
            "url": "https://login.aol.com/account/security"
          },
          "passwordName": "AOL password",
          "passwordLength": 16
        }
      ],
      "listed": true,
      "domains": [
        "aol.com"
      ],
      "authservIds": [
        "*.mail.yahoo.com"
      ],
      "imap": {
        "host": "imap.aol.com",
        "port": 993,
        "security": "SSL/TLS"
      },
      "smtp": {
        "host": "smtp.aol.com",
        "port": 465,
        "security": "SSL/TLS"
      },
      "username": "email",
      "sources": [
        "https://help.aol.com/articles/how-do-i-use-other-email-applications-to-send-and-receive-my-aol-mail"
      ]
    },
    {
      "key": "fastmail",
      "name": "Fastmail",
      "mono": "F",
      "auth": "app",
      "authMethods": [
        {
          "kind": "app",
          "steps": [
            "In Fastmail, open Settings, then Privacy and Security, then Integrations.",
            "Choose New app password, name it {app} and give it Mail access.",
            "Paste the password below."
          ],
          "link": {
            "label": "Open Fastmail app passwords",
            "url": "https://app.fastmail.com/settings/security/integrations"
          },
          "passwordName": "Fastmail password",
          "passwordLength": 0
        }
      ],
      "listed": true,
      "domains": [
        "fastmail.com",
        "fastmail.fm"
      ],
      "mx": [
        "in1-smtp.messagingengine.com",
        "in2-smtp.messagingengine.com"
      ],
      "mxName": "Fastmail",
      "authservIds": [
        "*.messagingengine.com"
      ],
      "imap": {
        "host": "imap.fastmail.com",
        "port": 993,
        "security": "SSL/TLS"
      },
      "smtp": {
        "host": "smtp.fastmail.com",
        "port": 465,
        "security": "SSL/TLS"
      },
      "username": "email",
      "quirks": {
        "notes": [
          "Basic plans do not include IMAP or SMTP access.",
          "The username is the address the account was created with."
        ]
      },
      "sources": [
        "https://www.fastmail.help/hc/en-us/articles/1500000278342-Server-names-and-ports",
        "https://www.fastmail.help/hc/en-us/articles/360058752854-App-passwords",
        "https://www.fastmail.com/pricing/"
      ]
    },
    {
      "key": "zoho",
      "name": "Zoho",
      "mono": "Z",
      "auth": "app",
      "authMethods": [
        {
          "kind": "app",
          "steps": [
            "Open Zoho Accounts and go to Security, then App Passwords.",
            "Generate a password named {app}.",
            "Paste the password below."
          ],
          "link": {
            "label": "Open Zoho security settings",
            "url": "https://accounts.zoho.com/home#security/app_password"
          },
          "passwordName": "Zoho password",
          "passwordLength": 0
        }
      ],
      "listed": true,
      "domains": [
        "zohomail.com",
        "zoho.com"
      ],
      "authservIds": [
        "mx.zohomail.com",
        "mx.zoho.com",
        "mx.zoho.eu"
      ],
      "imap": {
        "host": "imap.zoho.com",
        "port": 993,
        "security": "SSL/TLS"
      },
      "smtp": {
        "host": "smtp.zoho.com",
        "port": 465,
        "security": "SSL/TLS"
      },
      "username": "email",
      "regions": [
        {
          "id": "org",
          "name": "Zoho Mail for organizations",
          "mx": [
            "mx.zoho.com",
            "mx2.zoho.com",
            "mx3.zoho.com"
          ],
          "imap": {
            "host": "imappro.zoho.com",
            "port": 993,
            "security": "SSL/TLS"
          },
          "smtp": {
            "host": "smtppro.zoho.com",
            "port": 465,
            "security": "SSL/TLS"
          }
        }
      ],
      "enableImap": {
        "text": "Turn on IMAP first: in Zoho Mail open Settings, Mail Accounts, your address, then IMAP Access.",
        "link": {
          "label": "Zoho IMAP access help",
          "url": "https://www.zoho.com/mail/help/imap-access.html#EnableIMAP"
        }
      },
      "quirks": {
        "notes": [
          "Free plans created recently do not include IMAP.",
          "Accounts in other data centers use servers with that center's domain; the account's Server Configuration Details page shows them."
        ]
      },
      "sources": [
        "https://www.zoho.com/mail/help/imap-access.html",
        "https://www.zoho.com/mail/help/adminconsole/two-factor-authentication.html"
      ]
    },
    {
      "key": "gmx-com",
      "name": "GMX",
      "mono": "GMX",
      "auth": "password",
      "authMethods": [
        {
          "kind": "password",
          "passwordName": "GMX password"
        }
      ],
      "domains": [
        "gmx.com"
      ],
      "imap": {
        "host": "imap.gmx.com",
        "port": 993,
        "security": "SSL/TLS"
      },
      "smtp": {
        "host": "mail.gmx.com",
        "port": 587,
        "security": "STARTTLS"
      },
      "username": "email",
      "enableImap": {
        "text": "Turn on POP3 and IMAP access in your GMX mail settings first.",
        "link": {
          "label": "GMX IMAP help",
          "url": "https://support.gmx.com/pop-imap/toggle.html"
        }
      },
      "quirks": {
        "notes": [
          "Accounts with two-factor authentication need an app-specific password."
        ]
      },
      "sources": [
        "https://support.gmx.com/pop-imap/imap/index.html"
      ]
    },
    {
      "key": "gmx-net",
      "name": "GMX",
      "mono": "GMX",
      "auth": "password",
      "authMethods": [
        {
          "kind": "password",
          "passwordName": "GMX password"
        }
      ],
      "domains": [
        "gmx.net",
        "gmx.de"
      ],
      "imap": {
        "host": "imap.gmx.net",
        "port": 993,
        "security": "SSL/TLS"
      },
      "smtp": {
        "host": "mail.gmx.net",
        "port": 587,
        "security": "STARTTLS"
      },
      "username": "email",
      "enableImap": {
        "text": "Turn on POP3 and IMAP access in your GMX mail settings first.",
        "link": {
          "label": "GMX IMAP help",
          "url": "https://hilfe.gmx.net/pop-imap/einschalten.html"
        }
      },
      "sources": [
        "https://hilfe.gmx.net/pop-imap/imap/imap-serverdaten.html",
        "https://hilfe.gmx.net/pop-imap/einschalten.html"
      ]
    },
    {
      "key": "webde",
      "name": "WEB.DE",
      "mono": "W",
      "auth": "password",
      "authMethods": [
        {
          "kind": "password",
          "passwordName": "WEB.DE password"
        }
      ],
      "domains": [
        "web.de"
      ],
      "imap": {
        "host": "imap.web.de",
        "port": 993,
        "security": "SSL/TLS"
      },
      "smtp": {
        "host": "smtp.web.de",
        "port": 587,
        "security": "STARTTLS"
      },
      "username": "email",
      "enableImap": {
        "text": "Turn on POP3 and IMAP access in your WEB.DE mail settings first.",
        "link": {
          "label": "WEB.DE IMAP help",
          "url": "https://hilfe.web.de/pop-imap/einschalten.html"
        }
      },
      "sources": [
        "https://hilfe.web.de/pop-imap/imap/imap-serverdaten.html"
      ]
    },
    {
      "key": "mailru",
      "name": "Mail.ru",
      "mono": "M",
      "auth": "app",
      "authMethods": [
        {
          "kind": "app",
          "steps": [
            "In Mail.ru open Settings, All settings, Security, then Passwords for external apps.",
            "Add a password named {app}. A linked phone number is required.",
            "Paste the password below."
          ],
          "link": {
            "label": "Open Mail.ru help",
            "url": "https://help.mail.ru/mail/security/protection/external"
          },
          "passwordName": "Mail.ru password",
          "passwordLength": 0
        }
      ],
      "domains": [
        "mail.ru"
      ],
      "imap": {
        "host": "imap.mail.ru",
        "port": 993,
        "security": "SSL/TLS"
      },
      "smtp": {
        "host": "smtp.mail.ru",
        "port": 465,
        "security": "SSL/TLS"
      },
      "username": "email",
      "sources": [
        "https://help.mail.ru/mail/mailer/popsmtp"
      ]
    },
    {
      "key": "yandex",
      "name": "Yandex Mail",
      "mono": "Я",
      "auth": "app",
      "authMethods": [
        {
          "kind": "app",
          "steps": [
            "Open the app passwords page of your Yandex ID.",
            "Create a Mail app password named {app}.",
            "Paste the password below."
          ],
          "link": {
            "label": "Open Yandex app passwords",
            "url": "https://id.yandex.com/security/app-passwords"
          },
          "passwordName": "Yandex password",
          "passwordLength": 0
        }
      ],
      "domains": [
        "yandex.com"
      ],
      "imap": {
        "host": "imap.yandex.com",
        "port": 993,
        "security": "SSL/TLS"
      },
      "smtp": {
        "host": "smtp.yandex.com",
        "port": 465,
        "security": "SSL/TLS"
      },
      "username": "email",
      "regions": [
        {
          "id": "ru",
          "name": "Yandex Mail (Russia)",
          "domains": [
            "yandex.ru"
          ],
          "imap": {
            "host": "imap.yandex.ru",
            "port": 993,
            "security": "SSL/TLS"
          },
          "smtp": {
            "host": "smtp.yandex.ru",
            "port": 465,
            "security": "SSL/TLS"
          }
        }
      ],
      "enableImap": {
        "text": "In Yandex Mail settings, allow access from mail clients using app passwords.",
        "link": {
          "label": "Yandex mail client help",
          "url": "https://yandex.com/support/yandex-360/customers/mail/en/mail-clients/others"
        }
      },
      "quirks": {
        "notes": [
          "Yandex documents the part before the @ as the login; the full address also works for most accounts."
        ]
      },
      "sources": [
        "https://yandex.com/support/yandex-360/customers/mail/en/mail-clients/others",
        "https://yandex.com/support/id/en/authorization/app-passwords"
      ]
    },
    {
      "key": "proton",
      "name": "Proton Mail (Bridge)",
      "mono": "P",
      "auth": "app",
      "authMethods": [
        {
          "kind": "app",
          "steps": [
            "Install Proton Mail Bridge on this computer and sign in to it.",
            "Open your account's mailbox details in Bridge.",
            "Copy the Bridge password and paste it below."
          ],
          "link": {
            "label": "Open Proton Bridge guide",
            "url": "https://proton.me/support/protonmail-bridge-install"
          },
          "passwordName": "Proton password",
          "passwordLength": 0
        }
      ],
      "domains": [
        "proton.me",
        "protonmail.com"
      ],
      "imap": {
        "host": "127.0.0.1",
        "port": 1143,
        "security": "STARTTLS"
      },
      "smtp": {
        "host": "127.0.0.1",
        "port": 1025,
        "security": "STARTTLS"
      },
      "username": "email",
      "quirks": {
        "selfSignedLocal": true,
        "notes": [
          "Bridge runs on this computer and listens only on 127.0.0.1. If port 1143 or 1025 is taken it may pick other ports; Bridge shows the ones in use.",
          "Bridge uses its own self-signed certificate."
        ]
      },
      "sources": [
        "https://proton.me/mail/bridge",
        "https://proton.me/support/imap-smtp-and-pop3-setup",
        "https://proton.me/support/bridge-ports"
      ]
    },
    {
      "key": "qq",
      "name": "QQ Mail",
      "mono": "QQ",
      "auth": "app",
      "authMethods": [
        {
          "kind": "app",
          "steps": [
            "In QQ Mail open Settings, Account and Security, and turn on the POP3/IMAP/SMTP service.",
            "Confirm with the text message sent to your phone.",
            "Paste the 16 character authorization code below."
          ],
          "link": {
            "label": "Open QQ Mail help",
            "url": "https://service.mail.qq.com/detail/0/75"
          },
          "passwordName": "QQ password",
          "passwordLength": 16
        }
      ],
      "domains": [
        "qq.com"
      ],
      "imap": {
        "host": "imap.qq.com",
        "port": 993,
        "security": "SSL/TLS"
      },
      "smtp": {
        "host": "smtp.qq.com",
        "port": 465,
        "security": "SSL/TLS"
      },
      "username": "email",
      "sources": [
        "https://service.mail.qq.com/detail/0/428",
        "https://service.mail.qq.com/detail/0/75"
      ]
    },
    {
      "key": "comcast",
      "name": "Xfinity",
      "mono": "X",
      "auth": "password",
      "authMethods": [
        {
          "kind": "password",
          "passwordName": "Xfinity password"
        }
      ],
      "domains": [
        "comcast.net"
      ],
      "imap": {
        "host": "imap.comcast.net",
        "port": 993,
        "security": "SSL/TLS"
      },
      "smtp": {
        "host": "smtp.comcast.net",
        "port": 587,
        "security": "STARTTLS"
      },
      "username": "email",
      "enableImap": {
        "text": "Turn on Third Party Access Security in your Xfinity email settings first.",
        "link": {
          "label": "Xfinity mail app help",
          "url": "https://www.xfinity.com/support/articles/third-party-email-access"
        }
      },
      "sources": [
        "https://www.xfinity.com/support/articles/email-client-programs-with-xfinity-email"
      ]
    },
    {
      "key": "att",
      "name": "AT&T Mail",
      "mono": "AT",
      "auth": "app",
      "authMethods": [
        {
          "kind": "app",
          "steps": [
            "Sign in to your AT&T account profile.",
            "Create a secure mail key named {app}.",
            "Paste the key below."
          ],
          "link": {
            "label": "Open AT&T profile",
            "url": "https://www.att.com/acctmgmt/signin"
          },
          "passwordName": "AT&T password",
          "passwordLength": 16
        }
      ],
      "domains": [
        "att.net"
      ],
      "imap": {
        "host": "imap.mail.att.net",
        "port": 993,
        "security": "SSL/TLS"
      },
      "smtp": {
        "host": "smtp.mail.att.net",
        "port": 465,
        "security": "SSL/TLS"
      },
      "username": "email",
      "quirks": {
        "notes": [
          "AT&T issues one secure mail key per device."
        ]
      },
      "sources": [
        "https://www.att.com/support/article/email-support/KM1240308/",
        "https://www.att.com/support/article/email-support/KM1236134/"
      ]
    },
    {
      "key": "mailboxorg",
      "name": "mailbox.org",
      "mono": "mb",
      "auth": "password",
      "authMethods": [
        {
          "kind": "password",
          "passwordName": "mailbox.org password"
        },
        {
          "kind": "app",
          "steps": [
            "Open All settings, Security, then Email app-passwords.",
            "Name it {app} and tick IMAP and SMTP.",
            "Paste the password below. It is required when two-factor authentication is on."
          ],
          "link": {
            "label": "Open mailbox.org help",
            "url": "https://kb.mailbox.org/en/private/security-privacy/app-passwords/"
          },
          "passwordLength": 0
        }
      ],
      "domains": [
        "mailbox.org"
      ],
      "imap": {
        "host": "imap.mailbox.org",
        "port": 993,
        "security": "SSL/TLS"
      },
      "smtp": {
        "host": "smtp.mailbox.org",
        "port": 465,
        "security": "SSL/TLS"
      },
      "username": "email",
      "sources": [
        "https://kb.mailbox.org/en/private/e-mail-article/mailbox-org-e-mail-server-settings",
        "https://kb.mailbox.org/en/private/security-privacy/app-passwords/"
      ]
    },
    {
      "key": "posteo",
      "name": "Posteo",
      "mono": "Po",
      "auth": "password",
      "authMethods": [
        {
          "kind": "password",
          "passwordName": "Posteo password"
        }
      ],
      "domains": [
        "posteo.de",
        "posteo.net",
        "posteo.org",
        "posteo.eu"
      ],
      "imap": {
        "host": "posteo.de",
        "port": 993,
        "security": "SSL/TLS"
      },
      "smtp": {
        "host": "posteo.de",
        "port": 465,
        "security": "SSL/TLS"
      },
      "username": "email",
      "sources": [
        "https://posteo.de/en/help/how-do-i-set-up-posteo-in-an-email-client-pop3-imap-and-smtp"
      ]
    },
    {
      "key": "seznam",
      "name": "Seznam.cz",
      "mono": "S",
      "auth": "password",
      "authMethods": [
        {
          "kind": "password",
          "passwordName": "Seznam password"
        }
      ],
      "domains": [
        "seznam.cz"
      ],
      "imap": {
        "host": "imap.seznam.cz",
        "port": 993,
        "security": "SSL/TLS"
      },
      "smtp": {
        "host": "smtp.seznam.cz",
        "port": 465,
        "security": "SSL/TLS"
      },
      "username": "email",
      "sources": [
        "https://napoveda.seznam.cz/cz/email/imap-pop3-smtp/"
      ]
    },
    {
      "key": "ionos",
      "name": "IONOS",
      "mono": "IO",
      "auth": "password",
      "authMethods": [
        {
          "kind": "password",
          "passwordName": "IONOS password"
        }
      ],
      "domains": [],
      "imap": {
        "host": "imap.ionos.com",
        "port": 993,
        "security": "SSL/TLS"
      },
      "smtp": {
        "host": "smtp.ionos.com",
        "port": 465,
        "security": "SSL/TLS"
      },
      "username": "email",
      "regions": [
        {
          "id": "uk",
          "name": "IONOS United Kingdom",
          "imap": {
            "host": "imap.ionos.co.uk",
            "port": 993,
            "security": "SSL/TLS"
          },
          "smtp": {
            "host": "smtp.ionos.co.uk",
            "port": 465,
            "security": "SSL/TLS"
          }
        }
      ],
      "sources": [
        "https://www.ionos.com/help/email/general-topics/settings-for-your-email-programs-imap-pop3/",
        "https://www.ionos.co.uk/help/email/general-topics/settings-for-your-email-programs-imap-pop3/"
      ]
    },
    {
      "key": "tuta",
      "name": "Tuta",
      "mono": "T",
      "auth": "password",
      "authMethods": [
        {
          "kind": "password"
        }
      ],
      "domains": [
        "tuta.com",
        "tutanota.com"
      ],
      "imap": {
        "host": "",
        "port": 993,
        "security": "SSL/TLS"
      },
      "smtp": {
        "host": "",
        "port": 465,
        "security": "SSL/TLS"
      },
      "unsupported": "Tuta does not offer IMAP access, so other mail apps cannot connect to it. Use Tuta's own apps for this address.",
      "sources": [
        "https://tuta.com/support#imap"
      ]
    },
    {
      "key": "hey",
      "name": "HEY",
      "mono": "H",
      "auth": "password",
      "authMethods": [
        {
          "kind": "password"
        }
      ],
      "domains": [
        "hey.com"
      ],
      "imap": {
        "host": "",
        "port": 993,
        "security": "SSL/TLS"
      },
      "smtp": {
        "host": "",
        "port": 465,
        "security": "SSL/TLS"
      },
      "unsupported": "HEY does not work with other mail apps. Use the HEY apps for this address.",
      "sources": [
        "https://www.hey.com/faqs/"
      ]
    },
    {
      "key": "other",
      "name": "Other (IMAP)",
      "mono": "@",
      "auth": "password",
      "authMethods": [
        {
          "kind": "password"
        }
      ],
      "listed": true,
      "domains": [],
      "imap": {
        "host": "",
        "port": 993,
        "security": "SSL/TLS"
      },
      "smtp": {
        "host": "",
        "port": 465,
        "security": "SSL/TLS"
      },
      "sources": []
    }
  ]
})catalog";
  // Returns only a pointer and a length, so a call copies and allocates nothing. The characters
  // belong to a string literal and live as long as the program, which lets callers keep the view,
  // or slices of it, without owning anything; building the text in a local std::string instead
  // would leave the returned view dangling. The view is a compile-time constant, so the function
  // also works while other static objects are still being set up. Its length stops before the
  // literal's ending null, and would stop early at a null character placed inside the text.
  return json;
}

} // namespace zarodido
