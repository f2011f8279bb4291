// The service controller and lua_service_control against real services: the
// test service program registered under a fresh name per test.
#include "base/text.h"
#include "log_capture.h"
#include "setup_helpers/service.h"
#include "test_library_fixture.h"
#include "test_process_support.h"

#include <windows.h>

#include <string>

namespace {

// Makes each install() name unique within the run; the process id in the name separates runs.
int g_service_counter = 0;

// Returns 0 when the query fails. No service state has that value (SERVICE_STOPPED is 1), so
// callers can tell a failed query from a real state.
DWORD query_state(SC_HANDLE service) {
    SERVICE_STATUS status = {};
    return QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
}

// Fixture that registers one real service per test and removes it afterwards. Tests act through
// zep::ServiceController or the script function, while state() asks over the fixture's own handle,
// so the expected state is checked independently of the code under test.
class Services : public Library {
protected:
    void SetUp() override {
        Library::SetUp();
        // Full access is needed to create services, so these tests must run with administrator
        // rights; otherwise the setup fails here.
        manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_TRUE(manager_ != nullptr);
    }
    void TearDown() override {
        if (service_) {
            // Whatever state the test left it in: stopped, then removed.
            const DWORD start = GetTickCount();
            // The unsigned difference stays correct when the tick counter wraps. After 30 seconds
            // the loop gives up and the service is deleted in whatever state it is.
            while (GetTickCount() - start < 30000) {
                const DWORD state = query_state(service_);
                if (state == SERVICE_STOPPED || state == 0) break;
                SERVICE_STATUS status;
                // A stop request is sent only to a running service and a paused one is continued
                // first, so it is stopped in a later round. In the pending states the loop just
                // sleeps and asks again.
                if (state == SERVICE_RUNNING) ControlService(service_, SERVICE_CONTROL_STOP, &status);
                if (state == SERVICE_PAUSED) ControlService(service_, SERVICE_CONTROL_CONTINUE, &status);
                Sleep(100);
            }
            // Deletion only marks the service; Windows removes it once it has stopped and its last
            // handle is closed, hence the close right after.
            DeleteService(service_);
            CloseServiceHandle(service_);
        }
        if (manager_) CloseServiceHandle(manager_);
        Library::TearDown();
    }

    // Registers the test service with the given options; its name.
    std::string install(const std::string& options) {
        name_ = "zep_test_svc_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++g_service_counter);
        // The path is quoted because the folder may contain blanks. The service's own name and the
        // test options follow as its command line.
        const std::wstring binary = L"\"" + zep::utf8_to_wide(test_exe_folder() + "\\zep_test_service.exe") +
                                    L"\" " + zep::utf8_to_wide(name_ + " " + options);
        service_ = CreateServiceW(manager_, zep::utf8_to_wide(name_).c_str(), zep::utf8_to_wide(name_).c_str(),
                                  SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                  SERVICE_ERROR_NORMAL, binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        // A failure is recorded without leaving the function, which has to return a string.
        // service_ then stays null and TearDown skips the removal.
        EXPECT_TRUE(service_ != nullptr) << "CreateServiceW failed: " << GetLastError();
        return name_;
    }

    DWORD state() const { return query_state(service_); }
    std::wstring wide_name() const { return zep::utf8_to_wide(name_); }

    SC_HANDLE manager_ = nullptr;
    SC_HANDLE service_ = nullptr;
    std::string name_;
};

}  // namespace

TEST(ServicePolling, SleepsWithinBounds) {
    const DWORD cases[][2] = {{0, 250},     {1, 250},         {249, 250},  {250, 250},
                              {3000, 3000}, {10000, 10000},   {10001, 10000}, {0xFFFFFFFFu, 10000}};
    // The announced hint is held between 250 and 10000 ms: 249 becomes 250, 3000 stays, 10001
    // becomes 10000. The lower bound keeps a hint of 0 from turning the polls into a busy loop.
    for (const auto& c : cases) EXPECT_EQ(zep::ServiceController::poll_sleep_ms(c[0]), c[1]) << c[0];
}

TEST_F(Services, StartAndStopAServiceThatAnnouncesNoWait) {
    // The service starts in 300 ms and announces a wait hint of 0: the polls
    // must still give it time.
    install("start-delay 300 hint 0");
    {
        zep::ServiceController controller(wide_name());
        // Success is reported only once the service runs, which the state check on the next line
        // relies on.
        EXPECT_TRUE(controller.start());
        EXPECT_EQ(state(), static_cast<DWORD>(SERVICE_RUNNING));
        EXPECT_TRUE(controller.start()) << "already running";
        EXPECT_TRUE(controller.stop());
        EXPECT_EQ(state(), static_cast<DWORD>(SERVICE_STOPPED));
        EXPECT_TRUE(controller.stop()) << "already stopped";
    }
}

TEST_F(Services, AHugeWaitHintDoesNotHang) {
    // The hint is the largest DWORD, about 49 days in milliseconds. Cut to 10000 ms per poll, the
    // start of a service that needs 500 ms ends well inside the limit of 60 seconds.
    install("start-delay 500 hint 4294967295");
    zep::ServiceController controller(wide_name());
    const DWORD start = GetTickCount();
    EXPECT_TRUE(controller.start());
    EXPECT_LT(GetTickCount() - start, 60000u);
}

TEST_F(Services, AServiceThatFailsToStartIsNotStarted) {
    install("start-delay 100 fail");
    zep::ServiceController controller(wide_name());
    EXPECT_FALSE(controller.start());
}

TEST_F(Services, AServiceSlowerThanFourPollsIsNotStarted) {
    // Four polls at the announced 250 ms cover about one second, far less than the 6000 ms the
    // service needs. It is still starting when the test ends, and TearDown waits for it before
    // stopping it.
    install("start-delay 6000 hint 250");
    zep::ServiceController controller(wide_name());
    EXPECT_FALSE(controller.start()) << "four polls of 250 ms";
}

TEST_F(Services, APausedServiceIsNeitherStartedNorStopped) {
    install("pausable");
    zep::ServiceController controller(wide_name());
    ASSERT_TRUE(controller.start());
    SERVICE_STATUS status;
    ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_PAUSE, &status));
    // The pause takes effect some time after the request is accepted, so this polls for up to 100
    // * 50 ms = 5 seconds.
    for (int i = 0; i < 100 && state() != SERVICE_PAUSED; ++i) Sleep(50);
    ASSERT_EQ(state(), static_cast<DWORD>(SERVICE_PAUSED));
    EXPECT_FALSE(controller.start()) << "no start request for a paused service";
    EXPECT_EQ(state(), static_cast<DWORD>(SERVICE_PAUSED));
    // A true result from stop() does not prove that the service has stopped, as the unchanged
    // state on the next line shows.
    EXPECT_TRUE(controller.stop()) << "nor a stop request; still reported as done";
    EXPECT_EQ(state(), static_cast<DWORD>(SERVICE_PAUSED));
    // Resumes the service so that TearDown can stop it directly.
    ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_CONTINUE, &status));
}

TEST_F(Services, StopReportsSuccessWhileTheServiceIsStillStopping) {
    // Stopping takes 4000 ms while the hint asks for short polls, so stop() gives up waiting long
    // before the end. It still returns true; the pending state and the log record are the only
    // signs.
    install("stop-delay 4000 hint 250");
    zep::ServiceController controller(wide_name());
    ASSERT_TRUE(controller.start());
    LogCapture log;
    EXPECT_TRUE(controller.stop());
    EXPECT_EQ(state(), static_cast<DWORD>(SERVICE_STOP_PENDING));
    EXPECT_EQ(log.find("has not stopped yet").size(), 1u);
}

TEST_F(Services, ScriptFunction) {
    install("hint 0");
    LogCapture log;
    // The generated name holds only letters, digits and underscores, so plain Lua quotes are
    // enough.
    ASSERT_TRUE(Run("eq(lua_service_control('" + name_ + "', 'start'), true, 'start')"));
    EXPECT_EQ(state(), static_cast<DWORD>(SERVICE_RUNNING));
    ASSERT_TRUE(Run("eq(lua_service_control('" + name_ + "', 'stop'), true, 'stop')"));
    EXPECT_EQ(state(), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_TRUE(log.records().empty()) << log.records().front().text;

    // Actions are exact: "Start" touches nothing and writes only the fault record.
    ASSERT_TRUE(Run("eq(lua_service_control('" + name_ + "', 'Start'), false, 'Start')"));
    EXPECT_EQ(state(), static_cast<DWORD>(SERVICE_STOPPED));
    // The count covers the whole test: the successful start and stop before have written nothing.
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].text, "lua_service_control() fault");
    EXPECT_EQ(log.records()[0].file, "src/library/service_functions.cpp");
}

TEST_F(Services, UnknownServiceAndMissingName) {
    LogCapture log;
    ASSERT_TRUE(Run("eq(lua_service_control('zep_no_such_service', 'start'), false, 'unknown')"));
    const auto records = log.records();
    // Two layers report in this order: the controller that cannot open the service, then the
    // script function that turns this into false.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text, "error to openservice, service name : zep_no_such_service");
    EXPECT_EQ(records[0].file, "src/setup_helpers/service.cpp");
    EXPECT_EQ(records[0].priority, Poco::Message::PRIO_CRITICAL);
    EXPECT_EQ(records[1].text, "lua_service_control() fault");

    ASSERT_TRUE(Run("eq(lua_service_control(), false, 'no name') eq(lua_service_control('', 'stop'), false, 'empty')"));
}
