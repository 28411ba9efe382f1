#include "game/session/net_session.h"

net_session g_net_session;
