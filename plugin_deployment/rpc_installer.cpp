#include "plugin_deployment/rpc_installer.h"

#include "plugin_deployment/configuration.h"

namespace plugin_deployment::rpc {
namespace {

/// Calls whatever the property holds by then, if anything.
template <class Function>
Function forward_to(const Function& property) {
    return [&property](const auto& value) {
        if (property) property(value);
    };
}

}  // namespace

installer::installer(implementation_endpoint& home)
    : object(home.take_object_id()),
      installer_(home.owner().create_installer(forward_to(OnPermission), forward_to(OnStatus))) {}

void installer::prompt_and_install(const webtypes::dictionary<install_package>& request,
                                   const std::string& /*pname*/) {
    installer_->prompt_and_install(request.value);
}

}  // namespace plugin_deployment::rpc
