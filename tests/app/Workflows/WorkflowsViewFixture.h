#pragma once

// A workflows model for the workflow screens' tests and screenshots: its own folder, the example
// workflows, run records and hand-edited workflows written into its file before it loads, and
// agents' proposals through the model's tool gate. Header-only.

#include "Shell/AppStore.h"
#include "Support/Files/Files.h"
#include "Workflows/WorkflowCoding.h"
#include "Workflows/WorkflowsModel.h"
#include "app/support/AppTestSupport.h"

#include <QCoreApplication>
#include <nlohmann/json.hpp>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brisvane::testsupport {

struct WorkflowsViewFixture {
  QTemporaryDir folder;
  StoreFixture store;
  zarodido::Date now = zarodido::Date::now();
  std::unique_ptr<WorkflowsModel> model;

  WorkflowsViewFixture() { model = std::make_unique<WorkflowsModel>(environment()); }

  WorkflowsModel::Environment environment() {
    WorkflowsModel::Environment env;
    env.mailFolder = std::filesystem::path(folder.path().toStdString()) / "Mail";
    env.clock = &store.clock;
    env.now = [this] { return now; };
    return env;
  }

  /// Saves the model, lets `edit` change its file's JSON, and loads a fresh model from it.
  void rewrite(const std::function<void(zarodido::json::Value&)>& edit) {
    model->save();
    const auto path = model->fileURL();
    zarodido::json::Value saved = zarodido::WorkflowCoding::parse(zarodido::files::readFile(path));
    edit(saved);
    zarodido::files::writeFileAtomically(path, zarodido::json::write(saved));
    model = std::make_unique<WorkflowsModel>(environment());
  }

  /// Puts these records at the front of the run log.
  void withRuns(const std::vector<zarodido::WorkflowRunRecord>& records) {
    rewrite([&](zarodido::json::Value& saved) {
      auto& runs = saved["runs"];
      zarodido::json::Value front = zarodido::json::Value::array();
      for (const auto& record : records) front.push_back(zarodido::WorkflowCoding::encode(record));
      for (const auto& old : runs) front.push_back(old);
      runs = front;
    });
  }

  /// An agent client's create_workflow call through the model's gate.
  zarodido::WorkflowToolResult propose(const zarodido::json::Value& spec,
                                       const zarodido::WorkflowAuthor& author = WorkflowsModel::exampleAuthor()) {
    return model->handleAgentTool("create_workflow", zarodido::json::Value{{"spec", spec}}.dump(), author);
  }

  const zarodido::Workflow& named(const std::string& name) const {
    for (const auto& workflow : model->registry().workflows)
      if (workflow.spec.name == name) return workflow;
    throw std::runtime_error("no workflow " + name);
  }
};

inline zarodido::WorkflowRunRecord runRecord(const std::string& workflowID, const std::string& name, zarodido::Date date,
                                             std::optional<std::string> subject, std::string detail,
                                             zarodido::WorkflowRunRecord::Outcome outcome) {
  zarodido::WorkflowRunRecord record;
  record.id = zarodido::UUID::random();
  record.workflowID = workflowID;
  record.workflowName = name;
  record.date = date;
  record.subject = std::move(subject);
  record.detail = std::move(detail);
  record.outcome = outcome;
  return record;
}

} // namespace brisvane::testsupport
