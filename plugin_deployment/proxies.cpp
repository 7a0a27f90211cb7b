#include "plugin_deployment/proxies.h"

#include "driver/logging/contain.h"
#include "plugin_deployment/log.h"

namespace proxies::plugin_deployment::rpc {
namespace {

using logger::global_logger;

constexpr const char* log_tag = "installer";

}  // namespace

installer::installer(const ::rpc::endpoint_base& home, std::uint16_t class_index, std::uint64_t id)
    : proxy(home, class_index, id) {
    global_logger.info(log_tag, "%s: %llu", "installer", pd::as_printed(id));
}

void installer::release() noexcept {
    Contain([this] {
        global_logger.info(log_tag, "%s: oid=%llu", "release", pd::as_printed(get_id()));
        ::rpc::ignore_promise_result(destroy());
    });
}

void installer::prompt_and_install(const pd::package& request) {
    prompt_and_install({{request, request.version}}, {});
}

void installer::prompt_and_install(const webtypes::dictionary<pd::install_package>& request,
                                   const std::string& pname) {
    global_logger.info(log_tag, "%s: Prompting to install [pkg=%s, pname=%s]", "prompt_and_install",
                       pd::to_string(request.value).c_str(), pname.c_str());
    call<"PromptAndInstall">(request, pname)
        .then([] {
            global_logger.info(log_tag, "%s: prompt_and_install: Promise success", "operator ()");
        })
        .on_error([](const std::exception& error) {
            global_logger.error(log_tag, "%s: prompt_and_install: Promise failed: %s",
                                "operator ()", error.what());
        })
        .execute();
}

}  // namespace proxies::plugin_deployment::rpc
