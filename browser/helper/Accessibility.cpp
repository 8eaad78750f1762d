/*
 * Adds the plug's accessible as one extra child of ATK's root by swapping the root class's
 * child-count and child-lookup functions for wrappers. The wrappers append the page after GTK's
 * own children and leave other objects of that class unchanged. After the first success it does
 * nothing, because `page` stays set.
 */
#include "Accessibility.h"

namespace QB::Browser::Helper
{
namespace
{
AtkObject* page = nullptr;
gint (*originalCount)(AtkObject*) = nullptr;
AtkObject* (*originalChild)(AtkObject*, gint) = nullptr;

gint countWithPage(AtkObject* root)
{
    return originalCount(root) + (root == atk_get_root() && page != nullptr ? 1 : 0);
}

AtkObject* childWithPage(AtkObject* root, gint index)
{
    const auto own = originalCount(root);
    // The appended slot is the index equal to GTK's own count. For example, with 3 own children,
    // index 3 returns the page. A reference is added because ref_child hands its caller one.
    if (root == atk_get_root() && page != nullptr && index == own)
        return ATK_OBJECT(g_object_ref(page));
    return originalChild(root, index);
}
} // namespace

void exposePageToScreenReaders(GtkWidget* plug)
{
    auto* root = atk_get_root();
    auto* accessible = gtk_widget_get_accessible(plug);
    if (root == nullptr || accessible == nullptr || page != nullptr)
        return;

    // The root's class is GTK's own and holds only this one object.
    auto* klass = ATK_OBJECT_GET_CLASS(root);
    originalCount = klass->get_n_children;
    originalChild = klass->ref_child;
    klass->get_n_children = countWithPage;
    klass->ref_child = childWithPage;

    page = accessible;
    atk_object_set_parent(page, root);
    // The announced index is GTK's own count, which is where the page now sits.
    g_signal_emit_by_name(root, "children-changed::add", originalCount(root), page);
}

} // namespace QB::Browser::Helper
