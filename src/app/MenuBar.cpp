// The menu bar as data, and the actions its items send.
#include "app/MusicApplication.h"
#include "platform/Menus.h"
#include "platform/UserInterface.h"

namespace lirano {

namespace {

// One menu item: key looks up the title, with fallback passed along as its default text.
// performMenuAction compares action as exact text, so renaming one here needs the same change
// there.
struct ItemRow {
    const char* key;
    const char* fallback;
    const char* action;
    const char* keyEquivalent;
};

// Row order is the order on screen.
constexpr ItemRow kApplicationItems[] = {
    {"about", "关于Lirano Music", "showAbout", ""},
    {"storage", "模型存储位置…", "chooseModelLocation", ""},
    {"reconnect", "重新连接本机服务", "reconnectWorkspace", "r"},
    {"stopCapture", "停止音色采集", "stopVoiceCapture", "."},
    {"stopTasks", "停止本机任务", "stopLocalTasks", ""},
    {"uninstall", "卸载Lirano Music…", "showUninstall", ""},
};
// Kept out of the table so that menuModel can put the separator before it.
constexpr ItemRow kQuitItem = {"quit", "退出Lirano Music", "terminate:", "q"};

// performMenuAction has no branch for these actions and ignores them if they reach it.
constexpr ItemRow kEditItems[] = {
    {"undo", "撤销", "undo:", "z"},
    {"cut", "剪切", "cut:", "x"},
    {"copy", "复制", "copy:", "c"},
    {"paste", "粘贴", "paste:", "v"},
    {"selectAll", "全选", "selectAll:", "a"},
};

}  // namespace

MenuModel MusicApplication::menuModel() const {
    const auto item = [this](const ItemRow& row) {
        MenuItem entry;
        entry.key = row.key;
        entry.title = interfaceCopy.text(row.key, row.fallback);
        entry.action = row.action;
        entry.keyEquivalent = row.keyEquivalent;
        // Command is added only when there is a key: "r" becomes Command with r, while "" leaves
        // the item without a modifier.
        entry.modifiers = entry.keyEquivalent.empty() ? KeyModifier::None : KeyModifier::Command;
        return entry;
    };
    // Unlike the edit menu below, this one gets no title here.
    Menu application;
    for (const auto& row : kApplicationItems)
        application.items.push_back(item(row));
    application.items.push_back(MenuItem::makeSeparator());
    application.items.push_back(item(kQuitItem));

    Menu edit;
    edit.title = interfaceCopy.text("edit", "编辑");
    for (const auto& row : kEditItems)
        edit.items.push_back(item(row));

    MenuModel model;
    // Both menus are moved from and must not be read after this line.
    model.menus = {std::move(application), std::move(edit)};
    return model;
}

// Titles are looked up during this call, so the installed menu keeps its language until the next
// one. The handler holds the application weakly: the menu does not keep it alive, and a choice
// made after it is gone does not reach it.
void MusicApplication::buildMenus() {
    platform().ui->menus().setMainMenu(menuModel(), weakly(weak_from_this(), [](MusicApplication& app, const std::string& action) { app.performMenuAction(action); }));
}

// Text that matches no branch, including a differing colon as in "terminate", falls through
// without effect.
void MusicApplication::performMenuAction(const std::string& action) {
    if (action == "showAbout")
        showAbout();
    else if (action == "chooseModelLocation")
        chooseModelLocation();
    else if (action == "reconnectWorkspace")
        reconnectWorkspace();
    else if (action == "stopVoiceCapture")
        stopVoiceCapture();
    else if (action == "stopLocalTasks")
        stopLocalTasks();
    else if (action == "showUninstall")
        showUninstall();
    else if (action == "terminate:")
        terminate();
}

}  // namespace lirano
