#pragma once
// The fake assistant service that with_fake_service.js runs beside the Windows
// test program, reached through its control paths.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "assistant/client.h"
#include "assistant/service_config.h"
#include "base/text.h"

namespace tamsel::test {

struct FakeService {
    ServiceAddress address;
    std::shared_ptr<AssistantClient> control;

    // nullopt when the test program runs without the service beside it.
    static std::optional<FakeService> find() {
        const char* url = std::getenv("TAMSEL_FAKE_SERVICE");
        if (!url) return std::nullopt;
        auto address = parseServiceAddress(url);
        if (!address) return std::nullopt;
        FakeService f{*address, makeClientFor(*address)};
        f.call("/__fake/reset", nlohmann::json::object());
        return f;
    }

    // A fresh client for the code under test.
    std::shared_ptr<AssistantClient> client() const { return makeClientFor(address); }

    nlohmann::json call(const std::string& path, const nlohmann::json& body) const {
        HttpPostResult r = assistantHttpPost(*control, path, dumpCompact(body), "application/json", "");
        return nlohmann::json::parse(r.body, nullptr, false);
    }
    void script(const std::string& path, const nlohmann::json& replies) const {
        call("/__fake/script", {{"path", path}, {"replies", replies}});
    }
    nlohmann::json requests() const {
        nlohmann::json log = call("/__fake/log", nlohmann::json::object());
        return log.is_object() ? log.value("requests", nlohmann::json::array()) : nlohmann::json::array();
    }
};

// Resets the service when the test ends: a reply it still holds (delay_ms)
// is dropped, so the request waiting for it ends with the test.
struct FakeServiceScope {
    const FakeService& service;
    ~FakeServiceScope() { service.call("/__fake/reset", nlohmann::json::object()); }
};

}  // namespace tamsel::test

#define TAMSEL_NEED_FAKE_SERVICE(var)                                                          \
    auto var##Found = ::tamsel::test::FakeService::find();                                     \
    if (!var##Found) GTEST_SKIP() << "no fake service: run through with_fake_service.js";       \
    const ::tamsel::test::FakeService& var = *var##Found;                                      \
    const ::tamsel::test::FakeServiceScope var##Scope{var}
