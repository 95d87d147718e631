// What every tree engine's state is built of: the search over a loaded database and the run glue
// it brings (tree/tree_search.h: the clock, the collected list and report, the call's arguments),
// the tree laid out in preorder, its chains and the walk's path states. An engine's utility.h
// includes this and the kind of tree it holds (plain or hybrid).
#pragma once

#include "tree/preorder.h"
#include "tree/tree_chains.h"
#include "tree/tree_follow.h"
#include "tree/tree_join.h"
#include "tree/tree_search.h"
#include "tree/tree_walk.h"
