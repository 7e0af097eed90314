// The app as main builds it, over the fakes: everything a view-model or a
// window test needs, with the engine and the file dialogs (unless real ones
// are given) and the browser scripted. Create a TemporaryConfig first and keep it for as long as the
// preferences should last (across two TestApps for a restart).
#pragma once

#include "fakes.h"
#include "shell/app_context.h"
#include "state/app_settings.h"

namespace corvane::app::testing {

struct TestApp {
  // Over the fake engine and the scripted dialogs, or over `real` ones
  // (which must outlive the app).
  explicit TestApp(Engine* real = nullptr, FileDialogs* realDialogs = nullptr)
      : used(real ? *real : engine), usedDialogs(realDialogs ? *realDialogs : dialogs) {}

  FakeEngine engine;
  Engine& used;
  ScriptedFileDialogs dialogs;
  FileDialogs& usedDialogs;
  RecordingUrlOpener opener;
  AppSettings settings{used};
  PlatformBridge platform{usedDialogs, opener, QStringLiteral(CORVANE_SITE_URL)};
  AppContext context{used, settings, platform, QStringLiteral(CORVANE_SITE_NAME)};
};

}  // namespace corvane::app::testing
