// SPDX-License-Identifier: MIT
// The real shared library, loaded the way a host loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "pbxlink/host_interface.h"
#include "support/scripted_host.h"

namespace {

// Loads the built library by path, finds the run function by its symbol name and drives it with a
// scripted host until the host asks it to stop.
TEST(SharedLibrary, HostLoadsItAndRunsUntilStop) {
    void* library = dlopen(PBXLINK_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto run = reinterpret_cast<PbxRunFn>(dlsym(library, PBXLINK_RUN_SYMBOL));
    ASSERT_NE(run, nullptr);
    // This mangled name spells out the parameter types of RunDriver, so it must follow any change
    // to that signature, or the check passes without testing anything.
    EXPECT_EQ(dlsym(library, "_ZN3pbx9RunDriverERK13HostInterfaceRNS_11DriverStateERNS_8PlatformE"), nullptr)
        << "internal functions must stay hidden";

    pbxtest::ScriptedHost host;
    // Two failed polls in a row count as one outage: one event and alarm 1, then the 1 brings the
    // recovery event and alarm 0.
    host.pollAnswers = {-1, -1, 1};
    host.stopAtCall = 5;
    host.Record().TraceTag = "sotest";
    EXPECT_EQ(run(&host.Record()), 0);
    EXPECT_EQ(host.EventTexts(), (std::vector<std::string>{"Prekinuta je veza sa telefonskom centralom",
                                                           "Ponovo je uspostavljena veza sa telefonskom centralom"}));
    EXPECT_EQ(host.alarms, (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(run(nullptr), 0);
    dlclose(library);
}

}  // namespace
