# Reads the app's menu bar through the accessibility bus and chooses its
# items by their own actions, as assistive technology does.
# Usage: app-menu.py dump            -> JSON [{title, items: [{name, role}]}]
#        app-menu.py click MENU ITEM -> chooses ITEM of MENU
import json, sys, time
import pyatspi

def app_named(name, wait=10):
    end = time.time() + wait
    while time.time() < end:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == name:
                return app
        time.sleep(0.2)
    sys.exit('no application ' + name)

def find(node, role, depth=0):
    if node is None or depth > 8:
        return None
    if node.getRole() == role:
        return node
    for child in node:
        found = find(child, role, depth + 1)
        if found is not None:
            return found
    return None

def menu_bar():
    app = app_named(sys.argv[-1] if sys.argv[1] == 'dump' and len(sys.argv) > 2 else 'quorvel')
    bar = find(app, pyatspi.ROLE_MENU_BAR)
    if bar is None:
        sys.exit('no menu bar')
    return bar

def dump():
    out = []
    for menu in menu_bar():
        items = [{'name': item.name, 'role': item.getRoleName()} for item in menu]
        out.append({'title': menu.name, 'items': items})
    print(json.dumps(out))

def click(title, label):
    for menu in menu_bar():
        if menu.name != title:
            continue
        for item in menu:
            if item.name == label:
                action = item.queryAction()
                names = [action.getName(i) for i in range(action.nActions)]
                action.doAction(names.index('click') if 'click' in names else 0)
                print('ok')
                return
    sys.exit('no item %s > %s' % (title, label))

if sys.argv[1] == 'dump':
    dump()
elif sys.argv[1] == 'click':
    click(sys.argv[2], sys.argv[3])
