#include "engine/webkit/context_menu_webkit.h"
#include "engine/webkit/gref.h"

#include <memory>

#include "quoraxlib/log.h"

namespace engine::webkit {

namespace {

int commandIdOf(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK: return MenuIdBack;
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD: return MenuIdForward;
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD: return MenuIdReload;
        case WEBKIT_CONTEXT_MENU_ACTION_STOP: return MenuIdStop;
        case WEBKIT_CONTEXT_MENU_ACTION_CUT: return MenuIdCut;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY: return MenuIdCopy;
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return MenuIdPaste;
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE: return MenuIdDelete;
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return MenuIdSelectAll;
        default: return MenuIdEngineFirst + static_cast<int>(action);
    }
}

// What a client's item needs when it is activated, after the model is gone.
struct ItemCommand {
    std::weak_ptr<Browser> browser;
    ContextMenuHandler* handler;
    ContextMenuParams params;
    int commandId;
};

void runItemCommand(GSimpleAction*, GVariant*, gpointer data) {
    const auto* command = static_cast<ItemCommand*>(data);
    const BrowserRef browser = command->browser.lock();
    if (!browser)
        return;
    command->handler->OnContextMenuCommand(browser, browser->getMainFrame(), command->params, command->commandId, 0);
}

class WebKitMenuModel final : public MenuModel {
public:
    WebKitMenuModel(WebKitContextMenu* menu, BrowserRef browser, ContextMenuHandler* handler, ContextMenuParams params)
        : menu_(menu), browser_(std::move(browser)), handler_(handler), params_(params) {}

    int getCount() const override { return static_cast<int>(webkit_context_menu_get_n_items(menu_)); }

    int getCommandIdAt(int index) const override {
        WebKitContextMenuItem* item = itemAt(index);
        if (!item || webkit_context_menu_item_is_separator(item))
            return -1;
        const gpointer custom = g_object_get_data(G_OBJECT(item), "pavo-command");
        if (custom)
            return GPOINTER_TO_INT(custom);
        return commandIdOf(webkit_context_menu_item_get_stock_action(item));
    }

    bool isSeparatorAt(int index) const override {
        WebKitContextMenuItem* item = itemAt(index);
        return item && webkit_context_menu_item_is_separator(item);
    }

    bool removeAt(int index) override {
        WebKitContextMenuItem* item = itemAt(index);
        if (!item)
            return false;
        webkit_context_menu_remove(menu_, item);
        return true;
    }

    bool remove(int commandId) override {
        for (int i = 0; i < getCount(); ++i) {
            if (getCommandIdAt(i) == commandId)
                return removeAt(i);
        }
        return false;
    }

    bool addItem(int commandId, const std::wstring& label) override {
        std::string text = quoraxlib::toNarrow(label, true);
        for (char& c : text) {
            if (c == '&')
                c = '_';
        }
        const std::string name = quoraxlib::formatNarrowString("pavo-command-%d", commandId);
        const GObjectPtr<GSimpleAction> action(g_simple_action_new(name.c_str(), nullptr));
        auto* command = new ItemCommand{browser_, handler_, params_, commandId};
        g_signal_connect_data(
            action.get(), "activate", G_CALLBACK(runItemCommand), command,
            [](gpointer data, GClosure*) { delete static_cast<ItemCommand*>(data); }, GConnectFlags(0));
        WebKitContextMenuItem* item =
            webkit_context_menu_item_new_from_gaction(G_ACTION(action.get()), text.c_str(), nullptr);
        g_object_set_data(G_OBJECT(item), "pavo-command", GINT_TO_POINTER(commandId));
        webkit_context_menu_append(menu_, item);
        return true;
    }

    bool addSeparator() override {
        webkit_context_menu_append(menu_, webkit_context_menu_item_new_separator());
        return true;
    }

private:
    WebKitContextMenuItem* itemAt(int index) const {
        if (index < 0 || index >= getCount())
            return nullptr;
        return webkit_context_menu_get_item_at_position(menu_, static_cast<guint>(index));
    }

    WebKitContextMenu* menu_;
    BrowserRef browser_;
    ContextMenuHandler* handler_;
    ContextMenuParams params_;
};

int typeFlagsOf(WebKitHitTestResult* hit) {
    int flags = ContextMenuTypeNone;
    if (!hit)
        return flags;
    if (webkit_hit_test_result_context_is_link(hit))
        flags |= ContextMenuTypeLink;
    if (webkit_hit_test_result_context_is_image(hit) || webkit_hit_test_result_context_is_media(hit))
        flags |= ContextMenuTypeMedia;
    if (webkit_hit_test_result_context_is_selection(hit))
        flags |= ContextMenuTypeSelection;
    if (webkit_hit_test_result_context_is_editable(hit))
        flags |= ContextMenuTypeEditable;
    if (flags == ContextMenuTypeNone)
        flags = ContextMenuTypePage;
    return flags;
}

}  // namespace

void offerContextMenu(const BrowserRef& browser, ContextMenuHandler* handler, WebKitContextMenu* menu, GdkEvent* event,
                      WebKitHitTestResult* hit, GAction** inspectAction) {
    *inspectAction = nullptr;
    for (guint i = 0; i < webkit_context_menu_get_n_items(menu); ++i) {
        WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
        if (webkit_context_menu_item_get_stock_action(item) == WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT) {
            *inspectAction = G_ACTION(g_object_ref(webkit_context_menu_item_get_gaction(item)));
            webkit_context_menu_remove(menu, item);
            break;
        }
    }
    ContextMenuParams params;
    params.typeFlags = typeFlagsOf(hit);
    gdouble x = 0, y = 0;
    if (event && gdk_event_get_coords(event, &x, &y)) {
        params.x = static_cast<int>(x);
        params.y = static_cast<int>(y);
    }
    if (!handler)
        return;
    WebKitMenuModel model(menu, browser, handler, params);
    handler->OnBeforeContextMenu(browser, browser->getMainFrame(), params, model);
}

}  // namespace engine::webkit
