// The step rules of the player's hands: one run moves the working state W one step towards the
// normalised wish P. The rules are tried in a fixed order and the first whose wish P holds is the
// only one to run; a rule that finds no step for W leaves it as it is.
#include "game/player/inventory/player_inventory.h"

#include "game/items/item_classes.h"

namespace {

// Action 0 means on its way into the hands. The one-shots are cleared with it, so no quick action
// stays marked beside a weapon being drawn.
void draw(hands_request& w, uint16_t k) {
    w.item = k;
    w.action = 0;
    w.clear_one_shots();
}
// Action 5 means leaving. The index stays in item, because later runs ask which weapon or map is
// on its way out before they choose what follows.
void holster(hands_request& w) {
    w.action = 5;
    w.clear_one_shots();
}
// A holster that needs no motion: the item already left.
void holstered_at_once(hands_request& w) {
    // Here too item keeps its index, so the next run can find the hands at held_away rather than
    // without an item.
    w.action = 255;
    w.clear_one_shots();
}

// A weapon (indices 0 to last) or the map drawn or in the hands, leaving, or put away, the rest clear.
bool held_busy(const hands_request& w, uint16_t last = 3) {
    // A last of 3 counts the map with the weapons, 2 leaves it out. Hands without an item hold
    // 0xFFFF and fail the first test.
    return w.item <= last && (w.action == 0 || w.action == 1) && w.is_clear();
}
bool held_leaving(const hands_request& w, uint16_t last = 3) {
    return w.item <= last && w.action == 5 && w.is_clear();
}
bool held_away(const hands_request& w, uint16_t last = 3) {
    return w.item <= last && w.action == 255 && w.is_clear();
}
// For rules that treat the map apart from the weapons: the goggles can be switched with a weapon
// in the hands, but the map is put away first.
bool map_busy(const hands_request& w) {
    return w.item == 3 && (w.action == 0 || w.action == 1) && w.is_clear();
}
bool map_leaving(const hands_request& w) {
    return w.item == 3 && w.action == 5 && w.is_clear();
}
// Stricter than having no item: mask, goggles and charger must all read 255 and no quick action
// may be marked.
bool everything_off(const hands_request& w) {
    return w.item == 0xFFFF && w.action == 255 && w.gasmask == 255 && w.nightvision == 255 &&
           w.charger == 255 && !w.any_one_shot();
}
// 0 is going on and 5 is coming off. The goggles' switching steps, 2 and 3, do not count as
// moving.
bool devices_moving(const hands_request& w) {
    return w.gasmask == 0 || w.gasmask == 5 || w.nightvision == 0 || w.nightvision == 5;
}
// Finishes every device transition of w at once; true when there was one.
bool finish_devices(hands_request& w) {
    // Read before the values change, since afterwards nothing moves any more. Both devices are
    // settled in one call: gasmask 0 with nightvision 5 ends as 1 and 255.
    const bool any = devices_moving(w);
    if (w.gasmask == 0)
        w.gasmask = 1;
    else if (w.gasmask == 5)
        w.gasmask = 255;
    // Goggles that finish going on rest at 4, worn but switched off, where the mask rests at 1.
    if (w.nightvision == 0)
        w.nightvision = 4;
    else if (w.nightvision == 5)
        w.nightvision = 255;
    return any;
}
// Civil flags go by slot kind while w.item is an index, so the index is turned into its kind
// before its bit is tested.
uint32_t index_bit(uint16_t k) {
    return hands_kind_bit(kind_of_index(k));
}

} // namespace

// The wish p is only read. Most steps write w alone, but some also change pending, so that the
// wish itself is different for later runs, or run the queued move. t is compared with slot kinds
// to see whether that kind waits to leave. Through out the caller learns whether to report, to run
// again, or to leave the civil blocks out of the step.
void player_inventory::choose_step(hands_request& w, const hands_request& p, uint8_t t, uint8_t reselect,
                                   uint8_t instant, step_outcome& out) {
    // A newly pushed civil block stands in the wish before the hands have copied it. Rules that
    // ask both c and p refuse only when both carry the block.
    const hands_request& c = current_request();

    // 1. Filter change.
    if (p.filter == 1) {
        // With weapon 0 in the hands this takes two runs: the first turns action 1 into 5, the
        // second finds it leaving, marks the filter and reports.
        if (w.is_empty_hands()) {
            w.filter = 1;
        } else if (w.charger == 1) {
            w.charger = 5;
        } else if (w.charger == 5) {
            // The charger is now away but no filter change has begun, so retry asks for the run
            // that can begin it.
            w.charger = 255;
            out.retry = 1;
        } else if (w.item <= 3 && (w.action == 0 || w.action == 1)) {
            // When w is not clear this branch still uses up the run: nothing moves, and the
            // branches below are not tried.
            if (w.is_clear()) holster(w);
        } else if (held_leaving(w)) {
            w.filter = 1;
            out.report = true;
        } else if (w.is_stable() && w.charger == 255 && !w.claymore) {
            w.filter = 1;
        }
        return;
    }

    // 2. Gas mask off.
    if (p.gasmask == 5) {
        if (w.is_empty_hands()) {
            w.gasmask = 5;
        } else if (held_busy(w)) {
            holster(w);
        } else if (held_leaving(w)) {
            w.gasmask = 5;
            out.report = true;
        } else if (w.charger_is(1)) {
            w.charger = 5;
        } else if (w.charger_is(5)) {
            w.charger = 255;
            out.retry = 1;
        } else if (!w.is_clear()) {
            // Beside something else under way, only a mask that is on or going on is turned to
            // coming off; one at 5 or 255 stays as it is.
            if (w.gasmask == 1 || w.gasmask == 0) w.gasmask = 5;
        } else {
            // Reached with w clear, for example with a weapon already put away (action 255), so
            // nothing has to leave the hands first.
            w.gasmask = 5;
        }
        return;
    }

    // 3. Gas mask on, while it is not on yet or a move of the mask waits.
    if (p.gasmask == 1 && !instant && (w.gasmask != 1 || t == gasmask_slot)) {
        if (held_busy(w)) {
            holster(w);
        } else if (held_leaving(w)) {
            // A waiting move of the mask turns the step round: it has to come off before it can
            // leave the player, so it gets 5 instead of 0.
            w.gasmask = t == gasmask_slot ? 5 : 0;
            out.report = true;
        } else if (w.item == 0xFFFF && w.action == 255 && w.nightvision == 255 && w.charger == 255 &&
                   !w.any_one_shot() && w.gasmask == 255) {
            w.gasmask = 0;
        } else {
            switch (w.gasmask) {
            case 1:
                if (t == gasmask_slot) w.gasmask = 5;
                break;
            case 5:
                out.report = true;
                if (t == gasmask_slot) {
                    // The mask's queued move is run at this point, with the mask coming off; w
                    // itself is left unchanged.
                    run_transfer();
                } else if (c.civil_forbids(0x10u) && p.civil_forbids(0x10u)) {
                    // Civil mode keeps the mask coming off.
                } else if (can_use_gasmask(true, false)) {
                    w.gasmask = 0;
                } else {
                    // The civil check was left out of the question above because the branch before
                    // it has already judged the block. On a refusal pending is cleared along with
                    // w, or the wish for the mask would remain and be tried again.
                    w.gasmask = pending.gasmask = 255;
                    out.retry = 1;
                }
                break;
            case 0:
                // With the mask at 1 and no move of it waiting, this rule no longer holds, so the
                // repeated run can reach the rules below.
                w.gasmask = 1;
                out.retry = 1;
                break;
            case 255:
                // A charger at 1 or 5 goes first, one step a run: 1, 5, 255. Only then does the
                // mask start going on.
                if (w.charger == 1) {
                    w.charger = 5;
                } else if (w.charger == 5) {
                    w.charger = 255;
                    out.retry = 1;
                } else {
                    w.gasmask = 0;
                }
                break;
            default:
                break;
            }
        }
        return;
    }

    // 4. Night vision.
    {
        // The goggles' values as the steps below use them: 255 off, 0 going on, 4 worn and
        // switched off, 2 switching on, 1 on, 3 switching off, 5 coming off.
        const uint8_t n = w.nightvision, pn = p.nightvision;
        const bool allowed5 = !p.civil_forbids(0x20u);
        // False sends the goggles to 4c; true lets 4a or 4b answer and, when neither fits, lets
        // the later rules run. For example, n = 1 and pn = 1 under a block on bit 0x20 gives
        // false, so the goggles are switched off. Goggles at 4 give true unless their own move is
        // waiting.
        const bool on_group =
            (n != 4 && (instant || (pn != 4 && (allowed5 || n == 255)))) || (n == 4 && t != nightvision_slot);
        if (on_group && pn == 5) {
            // 4a: take them off.
            if (w.is_empty_hands()) {
                w.nightvision = 5;
            } else if (held_busy(w)) {
                holster(w);
            } else if (held_leaving(w)) {
                w.nightvision = 5;
                out.report = true;
            } else if (n == 4 || n == 0) {
                w.nightvision = 5;
            }
            return;
        }
        if (on_group && pn == 1 && n != 1 && allowed5) {
            // 4b: put them on and switch on. The hands' own steps go in without the civil blocks,
            // which the pending request keeps for the next run.
            if (w.charger == 0 || w.charger == 1) {
                w.charger = 5;
                out.no_civil = true;
            } else if (w.charger == 5) {
                w.charger = 255;
                out.retry = 1;
                out.no_civil = true;
            } else if (map_busy(w)) {
                // A map in the hands costs two runs before the goggles move: action 1 to 5, then 5
                // to 255. The third run reaches the switch below.
                holster(w);
                out.no_civil = true;
            } else if (map_leaving(w)) {
                holstered_at_once(w);
                out.retry = 1;
                out.no_civil = true;
            } else {
                // From off the goggles go 255, 0, 1; when already worn they go 4, 2, 1. Case 0
                // shares the step of case 2, so goggles put on under this wish do not stop at 4.
                switch (n) {
                case 255:
                    w.nightvision = 0;
                    out.retry = 1;
                    break;
                case 0:
                case 2:
                    w.nightvision = 1;
                    out.retry = 1;
                    break;
                // A switching off under way is completed to 4 first, and the next run turns it
                // round.
                case 3:
                    w.nightvision = 4;
                    out.report = true;
                    out.retry = 1;
                    break;
                case 4:
                    if (!p.transfers.empty()) {
                        // With items waiting to leave, switching on gives way: the wish is lowered
                        // to worn and switched off.
                        pending.nightvision = 4;
                        // The firearm the block forbids, or the one about to move, goes first.
                        uint16_t k = 0xFFFF;
                        // The search stops at the first match, from 2 down: with indices 0 and 2
                        // both forbidden, k is 2.
                        for (uint16_t i : {uint16_t(2), uint16_t(1), uint16_t(0)})
                            if (p.civil_forbids(index_bit(i)) || kind_of_index(i) == t) {
                                k = i;
                                break;
                            }
                        if (k == 0xFFFF)
                            out.report = true;
                        else if (w.item == k && held_busy(w, 2))
                            holster(w);
                    } else if (!goggles_blocked_by_weapon() || !held_busy(w, 2)) {
                        w.nightvision = 2;
                        out.report = true;
                        out.retry = 2;
                    } else {
                        // A firearm that blocks the goggles leaves first. Once its action is 5,
                        // held_busy fails and the next run can switch the goggles on.
                        holster(w);
                    }
                    break;
                default:
                    break;
                }
            }
            return;
        }
        if (!on_group) {
            // 4c: bring them to worn and switched off.
            if (everything_off(w)) {
                // From rest the goggles go 255, 0, 4: the repeated run takes the second step in
                // the switch at the end of this part.
                w.nightvision = 0;
                out.retry = 1;
            } else if (n == 4) {
                // Goggles at 4 come here only while their own move is waiting. They are already
                // where this part wants them, so w does not change.
                out.report = true;
                out.retry = 1;
            } else if (w.charger == 1) {
                w.charger = 5;
            } else if (w.charger == 5) {
                w.charger = 255;
                out.retry = 1;
            } else if (map_busy(w)) {
                holster(w);
            } else if (map_leaving(w)) {
                holstered_at_once(w);
                out.retry = 1;
            } else if (w.item <= 2 && w.action == 0 && w.is_clear()) {
                // A weapon still being drawn is turned back whatever the goggles do; one fully in
                // the hands gets the finer choice below.
                holster(w);
            } else if (w.item <= 2 && w.action == 1 && w.is_clear()) {
                const uint16_t k = w.item;
                // A civil block on this weapon or on the goggles switches off and puts away in one
                // step. Without such a block the tests below decide whether the weapon may stay.
                if (p.has_civil() && (p.civil_forbids(index_bit(k)) || p.civil_forbids(0x20u))) {
                    w.nightvision = 3;
                    holster(w);
                    out.report = true;
                } else if (n == 255) {
                    // Goggles are not put on with the weapon up. It leaves first, and the run that
                    // finds it at 5 starts them with 0.
                    holster(w);
                } else if (allowed5 && n != 1) {
                    // Nothing to switch off.
                } else if (!p.transfers.empty()) {
                    // The wish is set to on, so the goggles keep their state while the weapon
                    // makes way for the item that is to leave.
                    pending.nightvision = 1;
                    holster(w);
                } else if (goggles_blocked_by_weapon()) {
                    holster(w);
                } else {
                    // The one case here that switches the goggles off with the weapon staying in
                    // the hands: w.action remains 1.
                    w.nightvision = 3;
                    out.retry = k == 0 ? 2 : 1;
                }
            } else if (w.item <= 2 && w.action == 5 && w.is_clear()) {
                if (n == 255) {
                    w.nightvision = 0;
                } else if (n == 1) {
                    w.nightvision = 3;
                    out.retry = 2;
                } else {
                    // The leaving is closed at once. Left at 5, the weapon would lead each run
                    // back to this branch and the goggles would never reach the switch below.
                    holstered_at_once(w);
                    out.retry = 1;
                }
            } else {
                switch (n) {
                case 0:
                    w.nightvision = 4;
                    out.retry = 1;
                    break;
                case 2:
                    // Switching on is completed before it is undone, so the goggles go 2, 1, 3, 4
                    // over the following runs.
                    w.nightvision = 1;
                    out.retry = 1;
                    out.no_civil = true;
                    break;
                case 3:
                    w.nightvision = 4;
                    out.report = true;
                    out.retry = 1;
                    break;
                case 5:
                    // Goggles coming off are put back on, since this part wants them worn: 5, 0,
                    // 4.
                    w.nightvision = 0;
                    break;
                case 255:
                    w.nightvision = 0;
                    out.retry = 1;
                    break;
                case 1:
                    if (w.is_clear()) w.nightvision = 3;
                    break;
                default:
                    break;
                }
            }
            return;
        }
    }

    // 5-10. Quick actions through the common preparation: empty hands start the action, a busy
    // weapon is put away, a leaving one lets the action start at once.
    enum class prep { devices, heap, throw_, knife };
    // x is a pointer to the field of the wanted action, so six wishes share one set of steps. With
    // weapon 1 in the hands and a medkit wanted, the first run sets action 5; the second finds it
    // leaving, sets medkit to 1 and reports.
    const auto prepare = [&](uint8_t hands_request::*x, prep how) {
        const bool remembers = how == prep::throw_ || how == prep::knife;
        if (w.is_empty_hands()) {
            w.*x = 1;
        } else if (held_busy(w, 2) || map_busy(w)) {
            // A throw or a knife attack takes back what the hands held afterwards.
            if (remembers) pending.return_item = hands_item();
            holster(w);
        } else if (held_leaving(w, 2)) {
            w.*x = 1;
            out.report = true;
        } else if ((how == prep::devices || how == prep::heap) && devices_moving(w)) {
            // Mask and goggles jump to the end of their motion, so the medkit, claymore or heap
            // does not wait for them.
            finish_devices(w);
            w.*x = 1;
            out.report = true;
        } else if (how == prep::knife && devices_moving(w)) {
            // The knife starts beside a moving mask or goggles and leaves them moving, where the
            // branch above finishes them first.
            w.*x = 1;
            out.report = true;
        } else if (map_leaving(w)) {
            w.*x = 1;
            out.report = true;
        } else if (how == prep::heap) {
            // The heap waits for nothing else: a charger or a put-away weapon gives no step.
        } else if (w.charger_is(1)) {
            w.charger = 5;
        } else if (w.charger_is(5)) {
            w.charger = 255;
            out.retry = 1;
        } else if (w.is_clear()) {
            w.*x = 1;
        }
    };
    // The order of these lines is the priority: with a medkit and dynamite both wanted, only the
    // medkit's steps run while its wish stands.
    if (p.medkit == 1) return prepare(&hands_request::medkit, prep::devices);
    if (p.claymore == 1) return prepare(&hands_request::claymore, prep::devices);
    if (p.heap == 1) return prepare(&hands_request::heap, prep::heap);
    if (p.dynamite == 1) return prepare(&hands_request::dynamite, prep::throw_);
    if (p.fast_knife == 1) return prepare(&hands_request::fast_knife, prep::knife);
    if (p.drop_knife == 1) return prepare(&hands_request::drop_knife, prep::throw_);

    // 11. Charger wanted.
    if (p.charger_is(1)) {
        // These two are not opposites. With the block in p but not yet in c both are false: the
        // charger can still start with 0, and the next run then takes it to 5 instead of 1.
        const bool refused = p.civil_forbids(0x1000u) && c.civil_forbids(0x1000u);
        const bool allowed = !p.civil_forbids(0x1000u);
        if (w.is_empty_hands()) {
            if (!refused) w.charger = 0;
        } else if (held_busy(w)) {
            holster(w);
        } else if (held_leaving(w)) {
            out.report = w.item == 2;
            // The rerun finds the item at held_away and can start the charger, so an item in the
            // hands goes 1, 5, 255 before the charger gets 0.
            holstered_at_once(w);
            out.retry = 1;
        } else if (held_away(w)) {
            if (!refused) w.charger = 0;
            out.report = true;
        } else if (w.charger == 0) {
            w.charger = allowed ? 1 : 5;
            out.report = allowed;
        } else if (w.charger == 1) {
            if (allowed)
                out.report = true;
            else
                w.charger = 5;
        } else if (w.charger == 5) {
            // The wish is dropped together with the charger, or this rule would bring it straight
            // out again.
            w.charger = pending.charger = 255;
            out.report = true;
            out.retry = 1;
            if (p.has_civil())
                for (uint16_t k = 0; k < 3; ++k)
                    if (p.civil_forbids(index_bit(k))) {
                        // The lowest forbidden index is entered as the leaving item: with 1 and 2
                        // forbidden, w gets item 1 and action 5.
                        w.item = k;
                        holster(w);
                        break;
                    }
        }
        return;
    }

    // 12. Charger away.
    if (p.charger_is(5)) {
        // A charger still coming out is turned back as well, without reaching 1 first.
        if (w.charger == 0 || w.charger == 1) {
            w.charger = 5;
            out.report = true;
            out.retry = 1;
        } else if (w.charger == 5) {
            // Clearing pending too ends the wish to put the charger away, so it does not hold the
            // hands in this rule.
            w.charger = pending.charger = 255;
            out.report = true;
            out.retry = 1;
        }
        return;
    }

    // 13. Draw weapon k.
    for (uint16_t k = 0; k < 3; ++k) {
        if (!p.weapon_is(k, 1)) continue;
        const bool allowed = !p.civil_forbids(index_bit(k));
        // A weapon waiting to leave the player is put away even when the civil block allows it,
        // because its move is run only at action 5.
        const bool moving_out = t == kind_of_index(k);
        if (w.is_empty_hands() || w.weapon_is(k, 255)) {
            if (allowed)
                draw(w, k);
            else
                out.report = true;
        } else if (w.weapon_is(k, 0)) {
            if (!allowed || moving_out) {
                holster(w);
            } else {
                // The draw ends here. Only this step sets drawn; the map's change from 0 to 1 in
                // rule 14 does not.
                w.action = 1;
                out.drawn = true;
            }
        } else if (w.weapon_is(k, 1)) {
            if (!allowed || moving_out)
                holster(w);
            else
                out.report = true;
        } else if (w.weapon_is(k, 5)) {
            if (moving_out) {
                run_transfer();
            } else if (allowed) {
                draw(w, k);
            } else {
                // A forbidden weapon that was leaving ends as empty hands instead of being drawn
                // again.
                w.empty_hands();
                out.report = true;
            }
        } else if (held_busy(w, 2)) {
            if (k == 2 && w.item == 1 && w.action == 1) out.retry = 1;
            holster(w);
        } else if (held_leaving(w, 2) || held_away(w, 2)) {
            // Another weapon that is leaving or away is replaced in one step: item 0 at action 5
            // with k = 1 becomes item 1 at action 0.
            if (allowed)
                draw(w, k);
            else
                w.empty_hands();
            out.report = true;
        } else if (map_busy(w)) {
            holster(w);
        } else if (map_leaving(w)) {
            if (allowed)
                draw(w, k);
            else
                w.empty_hands();
            out.report = k != 1 || p.civil_forbids(0x40u);
        } else if (devices_moving(w)) {
            // A device in transition finishes together with the draw. Goggles coming off finish
            // for the pistol too, so the hands never wait for another wish.
            const bool removing = w.gasmask == 5 || (w.gasmask != 0 && w.nightvision == 5);
            // One device is finished a run, the mask before the goggles. The last branch can only
            // mean nightvision 5, since devices_moving held. removing is worked out beforehand
            // because a 5 turned into 255 no longer shows that the device was coming off.
            if (w.gasmask == 0)
                w.gasmask = 1;
            else if (w.gasmask == 5)
                w.gasmask = 255;
            else if (w.nightvision == 0)
                w.nightvision = 4;
            else
                w.nightvision = 255;
            // For a forbidden weapon the hands are emptied only when a device was coming off;
            // after one going on, w keeps its item.
            if (allowed)
                draw(w, k);
            else if (removing)
                w.empty_hands();
            out.report = k == 2;
        } else if (w.any_one_shot()) {
            w.clear_one_shots();
            // The quick actions are dropped even when the weapon is forbidden; w then keeps its
            // item and only reports.
            if (allowed) draw(w, k);
            out.report = true;
        } else if (w.charger == 1 || w.charger == 5) {
            w.charger = w.charger == 1 ? 5 : 255;
            out.retry = 1;
            out.report = true;
        } else if (w.weapon_is(3, 255) && allowed) {
            // The held_away test above stops at index 2, so a map already put away is replaced
            // here.
            draw(w, k);
        }
        return;
    }

    // 14. Map wanted.
    if (p.weapon_is(3, 1)) {
        // allowed fails only when both p and c carry the block, forbidden_now as soon as p does. A
        // block new in p therefore still lets a map be drawn from empty hands, but the run that
        // finds it at 0 or 1 puts it away.
        const bool allowed = !p.civil_forbids(0x40u) || !c.civil_forbids(0x40u);
        const bool forbidden_now = p.civil_forbids(0x40u);
        if (w.is_empty_hands()) {
            if (allowed) draw(w, 3);
        } else if (held_busy(w, 2)) {
            holster(w);
        } else if (held_leaving(w, 2) || held_away(w, 2) || w.weapon_is(3, 255)) {
            if (allowed) draw(w, 3);
            out.report = true;
        } else if (w.weapon_is(3, 0)) {
            if (forbidden_now || t == map_slot)
                holster(w);
            else
                w.action = 1;
        } else if (w.weapon_is(3, 1)) {
            if (forbidden_now)
                holster(w);
            else
                out.report = true;
        } else if (w.weapon_is(3, 5)) {
            if (allowed)
                draw(w, 3);
            else
                w.empty_hands();
            out.report = true;
            if (t == map_slot) run_transfer();
        } else if (devices_moving(w) || w.any_one_shot()) {
            // Goggles coming off finish here too, as for the weapons.
            if (w.gasmask == 0)
                w.gasmask = 1;
            else if (w.gasmask == 5)
                w.gasmask = 255;
            else if (w.nightvision == 0)
                w.nightvision = 4;
            else if (w.nightvision == 5)
                w.nightvision = 255;
            else
                w.clear_one_shots();
            if (allowed) draw(w, 3);
            out.report = true;
        } else if (w.charger_is(1)) {
            w.charger = 5;
            out.retry = 1;
            out.report = true;
        } else if (w.charger_is(5)) {
            // A charger on its way out is finished rather than left waiting for another wish.
            w.charger = 255;
            out.retry = 1;
        }
        return;
    }

    // 15. Map away: the hands go back to the weapon held before the map.
    if (p.weapon_is(3, 5)) {
        // Entry 0 serves until a second request is recorded. set_civil picks the entry the same
        // way when it leaves civil mode with empty hands.
        const hands_request& before = history[history_count > 1 ? 1 : 0];
        if (w.weapon_is(3, 0)) {
            // pending is left alone for a map still being drawn; the run that finds it at 5 asks
            // for the earlier weapon.
            holster(w);
        } else if (w.weapon_is(3, 1)) {
            holster(w);
            // The wish changes while the map is still leaving, so rule 13 can draw the weapon
            // without a stop at empty hands.
            set_weapon_request(pending, before.item);
        } else if (w.weapon_is(3, 5)) {
            w.empty_hands();
            set_weapon_request(pending, before.item);
            out.retry = 1;
        }
        return;
    }

    // 16. Hands emptied.
    if (p.is_empty_hands()) {
        if (w.item != 0xFFFF && w.is_clear() && (w.action == 0 || w.action == 1)) {
            if (reselect) {
                // With reselect the hands are empty after one run; otherwise the item goes from 1
                // to 5 and is cleared in a later run.
                w.empty_hands();
                w.clear_one_shots();
                w.charger = 255;
            } else {
                holster(w);
            }
        } else if (w.item != 0xFFFF && w.is_clear() && w.action == 5) {
            w.empty_hands();
            w.clear_one_shots();
            w.charger = 255;
            out.report = true;
        } else if (w.any_one_shot()) {
            // Each run clears the first marked action in this order: with medkit and filter both
            // set, the medkit goes now and the filter in a later run.
            uint8_t* order[] = {&w.medkit,     &w.dynamite,   &w.claymore, &w.heap,
                                &w.fast_knife, &w.drop_knife, &w.filter};
            for (uint8_t* f : order)
                if (*f) {
                    *f = 0;
                    break;
                }
            out.report = true;
        } else if (w.charger == 1) {
            w.charger = 5;
            out.report = true;
        } else if (w.charger == 5) {
            // Finished here as the other rules do, so empty hands wait for nothing.
            w.charger = 255;
            out.retry = 1;
        } else if (w.gasmask == 1 && reselect) {
            // Only reselect takes the mask away here, and without the coming-off step; otherwise a
            // wish for empty hands leaves it on.
            w.gasmask = 255;
        }
    }
    // 17. Otherwise no step.
}
