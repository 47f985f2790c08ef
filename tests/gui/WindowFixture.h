#pragma once
// The main window's fixture: a data folder, a manual clock, the process-wide
// context as the program makes it (administrator password "wekrit", lock
// password "lockpw"), the door-lock kind on any free port, a fake encoder
// that records its calls and a fake server that answers every connection.
#include "app/MainForm.h"
#include "app/Startup.h"
#include "core/ManualClock.h"
#include "gui/GuiTestSupport.h"
#include "shell/AppContext.h"
#include "shell/InstallSettings.h"
#include "shell/SysOption.h"
#include "support/TestDoorlock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace dktest {

class WindowFixture : public ::testing::Test {
protected:
    TempDir dir;
    dk::ManualClock clock{At(2024, 5, 1, 10, 30)};
    std::unique_ptr<dk::TAppContext> ctx;
    TTestDoorlock encoder;
    AnswerServer server;

    void SetUp() override
    {
        ctx = dk::CreateAppContext(dir.Path(), clock, dk::TInstallSettings{"wekrit", "lockpw"});
        ctx->SysOption.DoorlockPortNo = 0; // any free port
        ctx->InterfaceKind = 1;
        ctx->Doorlock = &encoder;
    }

    // The main window on the fake server, shown.
    std::unique_ptr<dk::TMainForm> Open()
    {
        auto form = std::make_unique<dk::TMainForm>(*ctx, &server);
        form->show();
        return form;
    }
};

} // namespace dktest
