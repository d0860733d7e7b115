#include "app/trustedorigins.h"

#include "app/appfuncs.h"
#include "app/origin.h"

using quoraxlib::tstring;

bool isTrustedOrigin(const tstring& origin) {
    const tstring normal = originFromSetting(origin);
    if (normal.empty())
        return false;
    if (normal == L"pavo://resources" || normal == L"pavo://userdata" || normal == originOf(getUiUrlSetting()))
        return true;
    for (const tstring& trusted : getTrustedOriginsSetting()) {
        if (normal == trusted)
            return true;
    }
    return false;
}
