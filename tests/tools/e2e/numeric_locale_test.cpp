// SPDX-License-Identifier: MIT
// The operator's decimal comma on a machine without the Croatian locale: the real host's call
// summary is the same whether the locale is there or not, its first start warns of nothing, and
// --numeric-locale still lets a locale decide when it is installed.
#include <gtest/gtest.h>

#include <clocale>
#include <csignal>

#include "chain.h"

namespace pbxtoolstest {
namespace {

bool Installed(const char* locale) {
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    const bool there = std::setlocale(LC_NUMERIC, locale) != nullptr;
    std::setlocale(LC_NUMERIC, saved.c_str());
    return there;
}

class NumericLocaleTest : public ChainTest {
protected:
    // The summary of one charge of 1.50 as the run with these options stored it, and its stderr.
    std::pair<std::string, std::string> Summary(const std::vector<std::string>& options) {
        const std::string port = StartExchange();
        StartHost("tcp:127.0.0.1:" + port, options);
        EXPECT_EQ(Control("wait-connect 10"), "ok wait-connect");
        EXPECT_EQ(Control("charge 101 0123456 75 1.50 3 2017-05-22 07:09:12"), "ok charge");
        EXPECT_EQ(Control("settle 20"), "ok settle");
        std::string summary;
        WaitFor([&] {
            for (const auto& e : EventTexts())
                if (e.rfind("Razgovor 101:", 0) == 0) summary = e;
            return !summary.empty();
        });
        EXPECT_EQ(StopHost(SIGTERM), 0);
        exchange->CloseInput();
        exchange->Wait(std::chrono::seconds(5));
        std::filesystem::remove(Database());
        return {summary, host->Stderr()};
    }
};

TEST_F(NumericLocaleTest, TheSummaryHasItsCommaWithOrWithoutTheCroatianLocale) {
    const std::string expected = "Razgovor 101: 0123456 22.05.2017 07:09:12       1,50\n";
    const auto plain = Summary({});
    EXPECT_EQ(plain.first, expected);
    EXPECT_EQ(plain.second.find("locale"), std::string::npos) << "the first start warns: " << plain.second;

    // A locale that is not there, named: said, and the point it writes is the locale's choice.
    const auto missing = Summary({"--numeric-locale", "xx_NOWHERE.UTF-8"});
    EXPECT_NE(missing.second.find("the numeric locale xx_NOWHERE.UTF-8 is not installed"), std::string::npos)
        << missing.second;
    EXPECT_EQ(missing.first, "Razgovor 101: 0123456 22.05.2017 07:09:12       1.50\n");

    if (!Installed("hr_HR.UTF-8")) GTEST_SKIP() << "hr_HR.UTF-8 is not installed here (locales-all)";
    const auto croatian = Summary({"--numeric-locale", "hr_HR.UTF-8"});
    EXPECT_EQ(croatian.first, plain.first) << "with the locale as without it";
    EXPECT_EQ(croatian.second.find("locale"), std::string::npos) << croatian.second;
}

}  // namespace
}  // namespace pbxtoolstest
