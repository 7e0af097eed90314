// The app as main builds it, over the fakes: everything a view-model or a
// window test needs, with the engine (unless a real one is given), the file
// dialogs and the browser scripted. Create a TemporaryConfig first and keep it for as long as the
// preferences should last (across two TestApps for a restart).
#pragma once

#include "fakes.h"
#include "shell/app_context.h"
#include "state/app_settings.h"

namespace corvane::app::testing {

struct TestApp {
  // Over the fake engine, or over `real` (which must outlive the app).
  explicit TestApp(Engine* real = nullptr) : used(real ? *real : engine) {}

  FakeEngine engine;
  Engine& used;
  ScriptedFileDialogs dialogs;
  RecordingUrlOpener opener;
  AppSettings settings{used};
  PlatformBridge platform{dialogs, opener, QStringLiteral(CORVANE_SITE_URL)};
  AppContext context{used, settings, platform, QStringLiteral(CORVANE_SITE_NAME)};
};

}  // namespace corvane::app::testing
