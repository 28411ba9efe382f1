// The device family: lamps and torches as entities, explosives, mines and worn devices as items.
#include "core/callbacks/member_callback_registry.h"
#include "core/crc/crc32.h"
#include "game/devices/charger_hud.h"
#include "game/devices/device_classes.h"
#include "game/items/dynamite_hud_item.h"
#include "game/items/item_registration.h"
#include "game/object/class_families.h"
#include "game/object/class_ids.h"

namespace {
// Saved games name the explosive's queued calls by these.
member_callback_registration dynamite_explode_reg("dynamite:do_on_explode",
                                                  member_function<&dynamite::do_on_explode>(),
                                                  callback_kind::entity);
// The string is the lasting key and the template argument is the code bound to it. The member
// function can be renamed freely as long as the text stays the same; editing the text leaves older
// saves holding a name that nothing here registers.
member_callback_registration dynamite_real_explode_reg("dynamite:do_on_real_explode",
                                                       member_function<&dynamite::do_on_real_explode>(),
                                                       callback_kind::entity);
member_callback_registration dynamite_explode_end_reg("dynamite:do_on_explode_end",
                                                      member_function<&dynamite::do_on_explode_end>(),
                                                      callback_kind::entity);
// Three class ids further down build the plain dynamite class, so the four names in this group
// serve all of them and aren't repeated per id.
member_callback_registration dynamite_stop_light_reg("dynamite:do_stop_light",
                                                     member_function<&dynamite::do_stop_light>(),
                                                     callback_kind::entity);
// The mine's queued explosion and its removal after it.
member_callback_registration claymore_explode_reg("claymore:on_explode",
                                                  member_function<&claymore::on_explode_cb>(),
                                                  callback_kind::entity);
// The key says on_destroy while the member is on_destroy_cb. The two needn't match, so don't bring
// the string in line with the function.
member_callback_registration claymore_destroy_reg("claymore:on_destroy",
                                                  member_function<&claymore::on_destroy_cb>(),
                                                  callback_kind::entity);
// The gas mask's worn state a moment after it was put on at once, and its take-off due time.
member_callback_registration gasmask_activation_reg("gasmask:silent_activation_cb",
                                                    member_function<&gasmask::silent_activation_cb>(),
                                                    callback_kind::entity);
member_callback_registration gasmask_set_off_reg("gasmask:on_set_off_gasmask",
                                                 member_function<&gasmask::on_set_off_gasmask>(),
                                                 callback_kind::entity);
// The night vision's queued switches and the ends of its fades.
member_callback_registration nightvision_activation_reg("nightvision:silent_activation_cb",
                                                        member_function<&nightvision::silent_activation>(),
                                                        callback_kind::entity);
// Here too the key differs from the member: silent_switcher_state_setting_cb leads to
// silent_state_setting. Searching for the key's text won't find the function, only this binding.
member_callback_registration nightvision_state_reg("nightvision:silent_switcher_state_setting_cb",
                                                   member_function<&nightvision::silent_state_setting>(),
                                                   callback_kind::entity);
member_callback_registration nightvision_fade_in_reg("nightvision:on_fade_in_end",
                                                     member_function<&nightvision::on_fade_in_end>(),
                                                     callback_kind::entity);
// A fade-in can end in two ways, each with its own key and handler. Merging them would lose which
// ending a queued call was meant to run. Fading out has a single handler.
member_callback_registration
    nightvision_fade_in_silent_reg("nightvision:on_fade_in_end_silent",
                                   member_function<&nightvision::on_fade_in_end_silent>(),
                                   callback_kind::entity);
member_callback_registration nightvision_fade_out_reg("nightvision:on_fade_out_end",
                                                      member_function<&nightvision::on_fade_out_end>(),
                                                      callback_kind::entity);
} // namespace

// Ties each class id to the C++ class, parameter type and init step used for it. Unlike the
// namespace-scope objects above, which register themselves during static initialization, nothing
// here takes effect until this function is called. Several ids may share one class, since the id
// is what tells the calls apart.
void register_device_classes() {
    // The lamp and the torch go through register_class, so they name no hud maker, unlike every
    // register_item call below.
    register_class<lamp, net_kind::position, 0x2000, with_section<centity_params, class_section<13>>,
                   init_plain>(class_id::o_hlamp);
    // Shares centity_params with the lamp, but takes its section through torch_section and uses
    // init_own_section in place of init_plain.
    register_class<torch, net_kind::position, 0x2000, with_section<centity_params, torch_section>,
                   init_own_section>(class_id::torch);
    register_item<dynamite, dynamite_params, net_kind::item, 0x2000, init_item_binder,
                  hud_maker<class_hud_item<dynamite_hud_item, 20>>>(class_id::weapon_dynamite);
    // The number is a template argument, so class_hud_item with 21 is a different type from the
    // one with 20, though both wrap dynamite_hud_item.
    register_item<sticky_dynamite, sticky_dynamite_params, net_kind::item, 0x2000, init_item_binder,
                  hud_maker<class_hud_item<dynamite_hud_item, 21>>>(class_id::weapon_sticky_dynamite);
    // Same template arguments as weapon_dynamite; only the id differs. A change meant for plain
    // dynamite has to be repeated here and at weapon_launcher_time, or the three drift apart.
    register_item<dynamite, dynamite_params, net_kind::item, 0x2000, init_item_binder,
                  hud_maker<class_hud_item<dynamite_hud_item, 20>>>(class_id::weapon_flame_dynamite);
    register_item<c4_dynamite, c4_dynamite_params, net_kind::item, 0x2000, init_item_binder,
                  hud_maker<class_hud_item<dynamite_hud_item, 22>>>(class_id::weapon_c4_dynamite);
    // The one entry with net_kind::mine; the other items use net_kind::item. It still shares
    // init_item_binder with the explosives.
    register_item<claymore, claymore_params, net_kind::mine, 0x2000, init_item_binder, hud_maker<chud_item>>(
        class_id::weapon_claymore);
    register_item<dynamite, dynamite_params, net_kind::item, 0x2000, init_item_binder,
                  hud_maker<class_hud_item<dynamite_hud_item, 20>>>(class_id::weapon_launcher_time);
    // From here on the items use init_item instead of init_item_binder.
    register_item<lighter, lighter_params, net_kind::item, 0x2000, init_item,
                  hud_maker<class_hud_item<chud_item, 32>>>(class_id::lighter);
    register_item<shield, shield_params, net_kind::item, 0x2000, init_item,
                  hud_maker<class_hud_item<chud_item, 33>>>(class_id::shield);
    register_item<gasmask, gasmask_params, net_kind::item, 0x2000, init_item, hud_maker<chud_item>>(
        class_id::gasmask);
    register_item<device, device_params, net_kind::item, 0x2000, init_item, hud_maker<chud_item>>(
        class_id::device);
    register_item<medkit, medkit_params, net_kind::item, 0x2000, init_item, hud_maker<chud_item>>(
        class_id::medkit);
    // Has its own class but reuses device_params, so a change to that type reaches both the device
    // and the filter.
    register_item<filter, device_params, net_kind::item, 0x2000, init_item, hud_maker<chud_item>>(
        class_id::filter);
    // The only item whose init is wrapped: init_with_class_values takes init_item as its argument.
    // It also names charger_hud_maker directly rather than an instance of hud_maker.
    register_item<charger, charger_params, net_kind::item, 0x2000, init_with_class_values<init_item>,
                  charger_hud_maker>(class_id::charger);
    // Registered in the same shape as the gas mask; the five nightvision keys above belong to this
    // class.
    register_item<nightvision, nightvision_params, net_kind::item, 0x2000, init_item, hud_maker<chud_item>>(
        class_id::nightvision);
}
