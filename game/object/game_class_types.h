// Forward declarations of the game classes, and the kinds of replicated state, so
// that headers which only pass them around stay light.
#pragma once

#include <cstdint>

class uobject;
class uobject_effect;
class centity;
class canimated_entity;
class inventory_item;
class base_npc;
class human;
class cplayer;
class monster;
class cform_zone;
// The zone base under the name the class catalogue gives it.
using shaped_object = cform_zone;
class base_zone;
class waterzone;
class claymore_zone;
class heap_zone;
class bush_zone;
class web_zone;
class soft_entity;
class soft_entity_inst;
class force_field;
class vs_holder;
class proxy;
class ai_point;
class interest_point;
class patrol_point;
class static_prop;
class simple_npc;
class lamp;
class torch;
class explosion;
class station;
class station_stand;
class drezina;
class drezina_hand;
class kulemet;
class gasmask;
class nightvision;
class filter;
class medkit;
class weapon;
class weapon_hellbreath;
class weapon_ak_74;
class weapon_2012;
class dagger;
class weapon_magazined;
class weapon_5_45;
class ammo;
class arrow;
class ladder;
class anim_object;
class biomass_large;
class broadened_lian;
class lian;
class ameba;
class nosalis_female;
class dynamite;
class claymore;
class device;
class weapon_item_laser;
class weapon_item_noobetube;
class lurker;
class nosalis;
class harpy;
class watchman;
class dark;
class big_mother;
class aqua_male;
class aqua_male_big;
class aqua_male_small;
class aqua_female;
class arahind;
class heap;
class siege_bomb;
class headquarter;
class bush;
class stretchy_object;
class web;
class breakable_ice;
class uobject_static_breakable;
class breakable_advanced;
class player_timer;

// Parts and records of the entity interface.
class item_anim;
class missile_weapon;
class cexplosive;
class vs_container;
class render_model;
class skeleton_instance;
class archive_stream;
class camera_track_player;
struct hit_desc;
struct uobject_params;

// The kinds of replicated state; each registered class writes and reads one (net_final).
enum class net_kind : uint8_t { position, item, actor, player, progress, mine };
