// The switches read from the command line.
#include <doctest/doctest.h>

#include <string>

#include "common/process_state.h"
#include "installer/command_line.h"

TEST_CASE("switches: /S, /DRIVER, /LOG= and /D=, blank-separated, in any letter case; anything else ignored")
{
    const std::string tooLong(MAX_PATH + 40, 'x');
    const std::string keptOfTooLong(MAX_PATH, 'x');  // still too long for any path
    const std::string quotedTooLong = "\"/D=" + tooLong + "\" \"/LOG=" + tooLong + "\" /S";
    struct Case {
        const char* arguments;
        bool silent;
        bool driver;
        const char* directory;  // NULL: no /D=
        const char* log;        // NULL: no /LOG=
    };
    const Case cases[] = {
        {"", false, false, NULL, NULL},
        {"/S", true, false, NULL, NULL},
        {"/s /driver", true, true, NULL, NULL},
        {" \t/DrIvEr\t /S  ", true, true, NULL, NULL},
        {"/DRIVER", false, true, NULL, NULL},
        {"/SILENT /S- S /driverx /D /S/DRIVER", false, false, NULL, NULL},
        {"/X /S /Y=1", true, false, NULL, NULL},
        {"\"/S\" \"a /S b\" \"/DRIVER", false, false, NULL, NULL},
        {"\"quoted arg\" /S", true, false, NULL, NULL},
        {"/S /D=C:\\Program Files\\My  Lab ", true, false, "C:\\Program Files\\My  Lab ", NULL},
        {"/d=D:Wavelo", false, false, "D:Wavelo", NULL},
        {"/S /D=", true, false, "", NULL},
        {"/D=C:\\x /S /DRIVER", false, false, "C:\\x /S /DRIVER", NULL},
        {"/D=\"C:\\quoted\"", false, false, "\"C:\\quoted\"", NULL},
        {"x/D=C:\\x", false, false, NULL, NULL},
        // Quoted as a whole, as PowerShell and .NET pass an argument with a blank: read without
        // the quotes, up to the closing one, and switches may follow.
        {"\"/D=C:\\Program Files\\Lab\" /S", true, false, "C:\\Program Files\\Lab", NULL},
        {"/S \"/d=C:\\Lab\"/DRIVER", true, true, "C:\\Lab", NULL},
        {"\"/D=C:\\a\" \"/D=C:\\b\"", false, false, "C:\\b", NULL},
        {"\"/D=C:\\Program Files\\Lab", false, false, "C:\\Program Files\\Lab", NULL},
        {"\"/D=\" /S", true, false, "", NULL},
        {"/S /D=   ", true, false, "   ", NULL},
        {"\"/D=  \t\" /S", true, false, "  \t", NULL},
        {"\"/LOG=C:\\my logs\\setup.log\" /S /D=C:\\Lab", true, false, "C:\\Lab", "C:\\my logs\\setup.log"},
        {"/log=setup.log /S", true, false, NULL, "setup.log"},
        {"/S /LOG=C:\\my logs\\setup.log", true, false, NULL, "C:\\my"},
        {"/LOG= /S \"/Log=\"", true, false, NULL, ""},
        {"/LOG /S \"/LOG", true, false, NULL, NULL},
        {"/D=C:\\x /LOG=C:\\y", false, false, "C:\\x /LOG=C:\\y", NULL},
        {quotedTooLong.c_str(), true, false, keptOfTooLong.c_str(), keptOfTooLong.c_str()},
    };
    for (const Case& c : cases) {
        CAPTURE(c.arguments);
        SilentRun = DriverRequested = false;
        DirectoryArgument = LogArgument = NULL;
        ReadCommandLine(c.arguments);
        CHECK(SilentRun == c.silent);
        CHECK(DriverRequested == c.driver);
        CHECK((DirectoryArgument == NULL) == (c.directory == NULL));
        if (DirectoryArgument && c.directory)
            CHECK(std::string(DirectoryArgument) == c.directory);
        CHECK((LogArgument == NULL) == (c.log == NULL));
        if (LogArgument && c.log)
            CHECK(std::string(LogArgument) == c.log);
    }
    SilentRun = DriverRequested = false;
    DirectoryArgument = LogArgument = NULL;
}

TEST_CASE("/DRIVERARGS=: quoted as a whole up to its closing quote, unquoted up to the next blank; never /DRIVER")
{
    const std::string tooLong = "\"/DRIVERARGS=" + std::string(MAX_PATH + 40, 'x') + "\" /S";
    const std::string keptOfTooLong(MAX_PATH, 'x');  // too long still: the driver step refuses it
    struct Case {
        const char* arguments;
        bool silent;
        bool driver;
        const char* driverArguments;  // NULL: no /DRIVERARGS=
        const char* directory;
    };
    const Case cases[] = {
        {"/S /DRIVER \"/DRIVERARGS=/S /norestart\" /D=C:\\Lab", true, true, "/S /norestart", "C:\\Lab"},
        {"/s /driverargs=/quiet /norestart", true, false, "/quiet", NULL},
        {"\"/DriverArgs=\" /DRIVER", false, true, "", NULL},
        {"/DRIVERARGS /DRIVERARGSX=1 \"/DRIVERARGS /S\"", false, false, NULL, NULL},
        {"/D=C:\\x /DRIVERARGS=/S", false, false, NULL, "C:\\x /DRIVERARGS=/S"},
        {tooLong.c_str(), true, false, keptOfTooLong.c_str(), NULL},
    };
    for (const Case& c : cases) {
        CAPTURE(c.arguments);
        SilentRun = DriverRequested = false;
        DirectoryArgument = LogArgument = DriverArguments = NULL;
        ReadCommandLine(c.arguments);
        CHECK(SilentRun == c.silent);
        CHECK(DriverRequested == c.driver);
        CHECK((DriverArguments == NULL) == (c.driverArguments == NULL));
        if (DriverArguments && c.driverArguments)
            CHECK(std::string(DriverArguments) == c.driverArguments);
        CHECK((DirectoryArgument == NULL) == (c.directory == NULL));
        if (DirectoryArgument && c.directory)
            CHECK(std::string(DirectoryArgument) == c.directory);
    }
    SilentRun = DriverRequested = false;
    DirectoryArgument = LogArgument = DriverArguments = NULL;
}

TEST_CASE("/UNINSTALL: a switch of its own in any letter case, with /S, /LOG= and /D= as for an installation")
{
    struct Case {
        const char* arguments;
        bool uninstall;
        bool silent;
        const char* directory;  // NULL: no /D=
    };
    const Case cases[] = {
        {"/UNINSTALL", true, false, NULL},
        {"/S /uninstall", true, true, NULL},
        {"/Uninstall /S /D=C:\\Lab Wavelo", true, true, "C:\\Lab Wavelo"},
        {"/D=C:\\x /UNINSTALL", false, false, "C:\\x /UNINSTALL"},
        {"/UNINSTALLX \"/UNINSTALL\" /U", false, false, NULL},
    };
    for (const Case& c : cases) {
        CAPTURE(c.arguments);
        SilentRun = UninstallRequested = false;
        DirectoryArgument = NULL;
        ReadCommandLine(c.arguments);
        CHECK(UninstallRequested == c.uninstall);
        CHECK(SilentRun == c.silent);
        CHECK((DirectoryArgument ? std::string(DirectoryArgument) : std::string("(none)")) ==
              (c.directory ? c.directory : "(none)"));
    }
    SilentRun = UninstallRequested = false;
    DirectoryArgument = NULL;
}
