#pragma once

// One contact's page on the Contacts screen: who the person is (avatar, name, "Reply needed",
// address, New message / Copy address / VIP), four statistics tiles, the user's accounts that
// exchanged mail with them (each filters the messages), the paged table of the loaded messages
// (All / Received / Sent / Has attachments) and the paged table of shared attachments. Its filter,
// account filter and page indexes last while the same contact stays selected. Main thread only.

#include "Contracts/Contact.h"
#include "Contracts/Email.h"

#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace brisvane {

class AppStore;

enum class EmailFilter { all, received, sent, attach };

class ContactPage final : public QWidget {
  Q_OBJECT
public:
  struct EmailRow {
    zarodido::Email email;
    zarodido::Date date;
    bool received = false;
    bool sent = false;
    bool attachments = false;
  };

  ContactPage(AppStore& store, zarodido::Contact contact, QWidget* parent = nullptr);
  const zarodido::Contact& contact() const { return contact_; }
  /// A newer value of the same contact (new mail, moves): redrawn with the page's state kept.
  void setContact(zarodido::Contact contact);

  /// The emails table's rows after both filters, in the contact's order.
  static std::vector<EmailRow> rows(const zarodido::Contact& contact, const std::vector<zarodido::Email>& emails,
                                    EmailFilter filter, const std::optional<std::string>& account);

  EmailFilter filter = EmailFilter::all;
  std::optional<std::string> acctFilter;
  int64_t emailPage = 0;
  int64_t attachmentPage = 0;
  void setFilter(EmailFilter value);
  void setAccountFilter(std::optional<std::string> value);
  void rebuild();

private:
  QWidget* header(QWidget* parent);
  QWidget* stats(QWidget* parent);
  QWidget* accounts(QWidget* parent);
  QWidget* emails(QWidget* parent);
  QWidget* attachments(QWidget* parent);

  AppStore& store_;
  zarodido::Contact contact_;
  QWidget* content_ = nullptr;
  QVBoxLayout* column_;
};

} // namespace brisvane
