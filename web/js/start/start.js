// The last stretch of the bot window's start, after the boot: the start order below, one entry
// per step that has something to start. Steps of subsystems not built yet are left out of the
// table (their numbers stay, so later additions slot in where they belong). The first view size
// and first frame come before all of them (showBot in boot.js): the bot shows while this module's
// code is still loading, and step 22 lets its frame loop go on.
//
// Each step runs once, in order, and a failing step does not stop the ones after it: the agent
// channel at the end must open whatever else went wrong.
import { step } from './boot.js';
import { createCharger } from '../bot/charger.js';
import { createCond } from '../bot/cond.js';
import { createLively } from '../bot/idle.js';
import { createMoves } from '../bot/moves.js';
import { createPointer } from '../stage/pointer.js';
import { createSay } from '../bot/say.js';
import { createCards, listenKeys } from '../ui/cards.js';
import { createFeatures } from '../ui/features.js';
import { createAbilities } from '../abilities/abilities.js';
import { createTips } from '../abilities/tips.js';
import { createMenus } from '../ui/menus.js';
import { createRing } from '../ui/ring.js';
import { createAccount } from '../account/account.js';
import { createSignIn } from '../account/signin.js';
import { createFeedback } from '../account/feedback.js';
import { createPeople } from '../account/people.js';
import { createSettings } from '../account/settings.js';
import { armBackupCheckIn, signInNudge, startAtLogin, syncPins } from './checkins.js';
import { createGreetings } from './greetings.js';
import { createUpdate } from '../account/update.js';
import { createChatPanel, REOPEN_MS } from '../chat/panel.js';
import { createPopOuts } from '../chat/popouts.js';
import { createTurn } from '../chat/turn.js';
import { createCrisis } from '../chat/crisis.js';
import { createBrains } from '../chat/brains.js';
import { createOffers } from '../chat/offers.js';
import { createBrainCard } from '../chat/brain-card.js';
import { createCloud } from '../account/cloud.js';
import { listenCloud, vaultPeers } from '../account/vault.js';
import { createVoice, startHearing } from '../voice/voice.js';
import { startMemory } from '../memory/client.js';
import { createHabits } from '../memory/habits.js';
import { createMemoryHelper } from '../memory/helper.js';
import { createNews } from '../memory/news.js';
import { createMemoryCard } from '../memory/card.js';
import { createJar } from '../memory/jar.js';
import { createBotCard } from '../memory/botcard.js';
import { createGifts } from '../memory/gifts.js';
import { createBotFile } from '../account/botfile.js';
import { startAgents } from '../agents/agents.js';
import { createRoom } from '../room/room.js';
import { createRoomCards } from '../room/cards.js';
import { createRoomGrowth } from '../room/growth.js';
import { createRoomRocket } from '../room/rocket.js';
import { createRoomMaker } from '../room/maker.js';
import { createTv } from '../room/tv.js';
import { createWeather } from '../room/weather.js';
import { createLooks } from '../room/looks.js';
import { createDressing } from '../bot/dressing.js';
import { Bonds } from '../bot/bonds.js';
import { createCodes } from '../bot/codes.js';
import { makePromptContext } from '../chat/prompt.js';
import { createLock } from '../friends/seal.js';
import { createRelay } from '../friends/relay.js';
import { createDevices } from '../friends/devices.js';
import { startPipe } from '../friends/pipe.js';
import { lookName } from '../friends/display.js';
import { CHECK_MS, createReminders } from '../desk/reminders.js';
import { createCalendar } from '../desk/calendar.js';
import { createDesk } from '../desk/desk.js';
import { createDays } from '../desk/days.js';
import { createMessages } from '../friends/messages.js';
import { createScanner } from '../friends/qr.js';
import { createFriendsCard } from '../friends/card.js';
import { createReport } from '../friends/report.js';
import { createFriendsChat } from '../chat/friends.js';
import { startMeet, startVisitors } from '../friends/visitors.js';
import { createViewer } from '../ui/viewer.js';
import { createFileSink } from '../drops/sink.js';
import { createBackup, listenBackup } from '../backup/backup.js';
import { createFamily } from '../backup/family.js';
import { createSelfies } from '../drops/selfies.js';
import { createFiles, listenDrops } from '../drops/files.js';
import { startNoteLock } from '../safe/notes.js';
import { startSpareCards } from '../safe/spare-cards.js';
import { startSafe } from '../safe/safe.js';
import { startSafePanel } from '../safe/panel.js';
import { createRoomSafe } from '../room/safe.js';
import { createRoomPhotos } from '../room/photos.js';
import { createRoomPictures } from '../room/pictures.js';
import { createRoomAlbums } from '../room/albums.js';
import { createRoomCamera } from '../room/camera.js';
import { createRoomFront } from '../room/pins.js';
import { createRoomShare } from '../room/share.js';
import { joinSeam } from '../room/errands.js';
import { createClay } from '../room/clay.js';
import { createRoomCuckoo } from '../room/cuckoo.js';
import { createObjectValues } from '../room/clay-values.js';
import { createInspect } from '../objects/inspect.js';
import { createObjectOffers } from '../objects/prompts.js';
import { createJobs } from '../jobs/view.js';
import { createJobEngine } from '../jobs/engine.js';
import { objectJobsFor } from '../jobs/objects.js';
import { createRoutines } from '../routines/engine.js';
import { createRoutinesCard } from '../routines/card.js';
import { createGames, joinGamesRoom } from '../play/games.js';
import { createStickers } from '../play/stickers.js';
import { createMusic } from '../play/music.js';
import { createLiveTv } from '../play/livetv.js';
import { startSeasons } from '../play/seasons.js';
import { createPresents } from '../play/presents.js';
import { createDeliveries } from '../play/deliveries.js';
import { createVisits } from '../play/visits.js';

const MIN = 60000;

/** Every delay of the start's timers, in ms. */
export const START_DELAYS = {
  nudge: 20 * MIN, // the sign-in suggestion
  nudgeBusy: 10 * MIN, // …again while the person is busy
  backup: 60000, // the backup check-in
  backupTick: 60000, // the ticker that notices a sleep
  backupSlept: 5 * MIN, // a gap longer than this between ticks was a sleep
  backupWoke: 30000, // the check-in after a sleep
  startAtLogin: 20000,
  update: 90000, // the first update check
  updateEvery: 6 * 60 * MIN,
  night: 10 * MIN, // the goodnight check
  greet: 1200,
  reopenChat: REOPEN_MS, // a kept chat panel comes back
  brains: 6000, // the brain choice, with offers
  linkPending: 2500, // a link the app was started with
  madeFirst: 20000, // the first look for made objects waiting for an answer
  madeEvery: 60000,
};

export const ALREADY_HERE = "I'm already here!";

/** The Pet reads the bot's condition through these hooks, looked up at each call (a bot switch
 * swaps what ctx.cond holds, never ctx.cond itself). */
export function hookCond(ctx) {
  const pet = ctx.pet;
  if (!pet) return;
  pet.temper = () => ctx.cond?.temper;
  pet.blend = () => ctx.cond?.blend;
  pet.days = () => ctx.cond?.days ?? 0;
}

/** The bot's condition, the moves it knows and the liveliness setting, hooked into the Pet. */
export function startCond(ctx) {
  const val = (v) => (typeof v === 'function' ? v() : v);
  ctx.cond = createCond(ctx, {
    say: (line, secs) => (ctx.botSay ?? ctx.say)?.(line, secs),
    botKey: () => ctx.botKey(),
    botName: () => ctx.bot?.name,
    away: () => !!val(ctx.away),
    // The room's growing things grow on what the bot and the person do together.
    onDid: (what) => ctx.room?.growth?.heard?.(what),
  });
  // A name the person gave this bot.
  const named = ctx.cond.look?.name;
  if (named && ctx.bot) ctx.bot = { ...ctx.bot, name: named };
  hookCond(ctx);
  ctx.botModel?.grow?.(ctx.cond.days);
  const moves = createMoves(ctx);
  // New moves are earned and shown by the main window's bot.
  if (ctx.label === 'main') moves.start();
  createLively(ctx);
}

/** When agents cannot reach the app this run ("agent-off"), the bot says so, plainly. */
export function listenAgentOff(ctx) {
  if (ctx.label !== 'main') return;
  Promise.resolve(ctx.listen?.('agent-off', (ev) => {
    const full = ev?.payload?.full === true;
    const line = full
      ? "AI helpers can't reach me this time: the disk is full."
      : "AI helpers can't reach me this time.";
    (ctx.botSay ?? ctx.say)?.(line, 6, { asked: true });
  })).catch(() => {});
}

export const STORE_FULL_LINE = "My storage on this computer is full, so changes to my settings may not be kept.";
export const STORE_FULL_EVENT = 'The settings storage was full; a setting could not be saved.';

/** A settings store that refuses a write is told once: a line in the event log and a bot line. */
export function noticeFullStore(ctx) {
  ctx.rawStore.whenFull(() => {
    try { ctx.noteEvent('storage', STORE_FULL_EVENT, 'store-full'); } catch { /* the bot still says it */ }
    (ctx.botSay ?? ctx.say)(STORE_FULL_LINE, 6, { asked: true });
  });
}

/** The brain's "My bot friends" line: each friend's bot name and what the bonds say; none before the relay knows. */
export function friendsForPrompt(ctx) {
  const f = ctx.friends;
  if (!(f?.list instanceof Map) || (!f.ready && !f.list.size)) return null;
  return [...f.list.values()].map((e) => ({ name: lookName(e), about: ctx.bonds?.about?.(e.id) ?? '' }));
}

/**
 * The relay and own devices, in the main window only: the relay line and its key belong to the
 * app's first person. A person's window has none of them; its members stay null.
 */
export function startFriends(ctx) {
  ctx.bonds = new Bonds(ctx);
  if (ctx.label !== 'main' || ctx.personWindow) {
    Object.assign(ctx, {
      lock: null, friends: null, devices: null, whereAreYou: null, callBack: null, forwardToAway: null, friendLight: null,
    });
    return;
  }
  createLock(ctx);
  createRelay(ctx);
  createDevices(ctx);
  ctx.promptProviders.friends = () => friendsForPrompt(ctx);
  // Once what the relay raises has somewhere to go.
  ctx.friends.connect();
}

/** Links that reach the app: as events while it runs, and the one it was started with (main only). */
export function startLinks(ctx, d = START_DELAYS) {
  const { handleLink } = createCodes(ctx);
  const take = (link) => {
    if (typeof link === 'string' && link) Promise.resolve(handleLink(link)).catch(() => {});
  };
  // Heard in every window; the native side sends links to main only.
  Promise.resolve(ctx.listen('link', (ev) => take(ev?.payload))).catch(() => {});
  Promise.resolve(ctx.listen('opened-again', () => {
    ctx.pet?.queueAll?.(['excited']);
    ctx.botSay(ALREADY_HERE, 2.5, { asked: true });
  })).catch(() => {});
  if (ctx.label !== 'main' || ctx.personWindow) return;
  ctx.timers.setTimeout(() => {
    Promise.resolve(ctx.invoke('link_pending')).then(take, () => {});
  }, d.linkPending);
}

/**
 * Made objects in the room (every window with a room): the room's side of them, how the gift cards
 * draw one, and the bot bringing one that waits for an answer. Without a room both stay null.
 */
export function startMadeObjects(ctx) {
  const room = ctx.room;
  if (!room || !createClay(ctx, room, { values: ctx.clayValues })) {
    Object.assign(ctx, { objectArt: null, deliverMadeObject: null });
    return;
  }
  ctx.objectArt = (recipe, size) => room.clayArt(recipe, size);
  ctx.deliverMadeObject = (id) => room.clayDeliver(id);
}

/**
 * Jobs for the AI apps, the look for waiting made objects, and routines with their card: the main
 * window only. A person's window has none of them; its members stay null.
 */
export function startJobs(ctx, d = START_DELAYS) {
  if (ctx.label !== 'main' || ctx.personWindow) {
    Object.assign(ctx, { jobs: null, routines: null });
    return;
  }
  const look = createInspect(ctx);
  const jobs = createJobs(ctx, { engine: createJobEngine, objects: (core) => objectJobsFor(core, { look }) });
  for (const kind of jobs.takes) ctx.devices.take(kind, (v) => jobs.on(v));
  Promise.resolve(ctx.listen('job-done', (ev) => jobs.jobDone(ev?.payload))).catch(() => {});
  // The relay may have dropped the phones' messages while the page was hidden.
  ctx.doc.addEventListener('visibilitychange', () => {
    if (ctx.doc.visibilityState !== 'hidden') jobs.reconnected();
  });
  armMadeObjectCheck(ctx, d);
  createRoutines(ctx);
  createRoutinesCard(ctx);
}

/** Made objects left waiting for an answer (an offer the page closed on): the bot brings each once per page life. */
export function armMadeObjectCheck(ctx, d = START_DELAYS) {
  const handled = new Set();
  const check = () => {
    const room = ctx.room;
    if (!room) return;
    let ids = [];
    try { ids = room.clayWaiting(); } catch { ids = []; }
    for (const id of Array.isArray(ids) ? ids : []) {
      if (handled.has(id)) continue;
      handled.add(id);
      try { ctx.deliverMadeObject(id); } catch (e) { ctx.win?.console?.error?.(e); }
    }
  };
  ctx.timers.setTimeout(() => {
    check();
    ctx.timers.setInterval(check, d.madeEvery);
  }, d.madeFirst);
}

/** What agents may offer to make for the room (every window with a room; null without one). */
export function startObjectOffers(ctx) {
  const room = ctx.room;
  if (!room?.clayAdd || !ctx.deliverMadeObject) { ctx.objectOffers = null; return; }
  const helper = 'an AI helper';
  ctx.objectOffers = createObjectOffers({
    store: ctx.store,
    full: () => room.clayFull(),
    waiting: () => room.clayWaiting().some((id) => room.clayOffer(id)?.by === helper),
    offer: (recipe) => {
      const id = room.clayAdd(recipe, { by: helper });
      if (id != null) ctx.deliverMadeObject(id);
    },
    now: () => ctx.clock.now(),
    look: createInspect(ctx),
  });
}

export const START_STEPS = [
  // 1: the boot (bootPage).
  {
    n: 1,
    what: 'card frame, picture viewer, ring menu and feature launcher',
    // Before the features: each fills its menu slot, card and launcher word as it starts.
    run(ctx) {
      createCards(ctx);
      createViewer(ctx);
      createMenus(ctx);
      createRing(ctx);
      createFeatures(ctx);
    },
  },
  {
    n: 1,
    what: "the abilities card, the chat's questions about it, the brain's right-now lines; help tips",
    run(ctx) {
      createAbilities(ctx);
      createTips(ctx);
    },
  },
  {
    n: 2,
    what: 'speech: lines, questions and reading aloud; a full settings store told; the voice',
    run(ctx) {
      createSay(ctx);
      noticeFullStore(ctx);
      createVoice(ctx);
    },
  },
  {
    n: 3,
    what: 'chat panel state: the turn, the crisis card, the panel, the pop-out registry',
    run(ctx) {
      createCrisis(ctx);
      createTurn(ctx);
      createChatPanel(ctx);
      createPopOuts(ctx);
    },
  },
  {
    n: 4,
    what: 'push-to-talk key and talk-key; the wake phrase; the hearing\'s timers',
    run(ctx) {
      ctx.talk?.armTalkKey();
      ctx.talk?.armWake();
      startHearing(ctx);
    },
  },
  {
    n: 5,
    what: 'memory, habits and the memory helper',
    run(ctx) {
      startMemory(ctx);
      createHabits(ctx);
      createMemoryHelper(ctx);
    },
  },
  {
    n: 5,
    what: 'condition, moves and liveliness, with the Pet\'s hooks',
    run: startCond,
  },
  {
    n: 5,
    what: 'seasons: the list, the content file now and every hour',
    run: startSeasons,
  },
  {
    n: 6,
    what: 'cloud account client, with the cloud copy of the bot',
    // Memory and condition are there; the copy's other peers are looked up when it runs.
    run: (ctx) => createCloud(ctx, vaultPeers(ctx)),
  },
  {
    n: 7,
    what: 'brain choice, with the offers of better brains; the brain card',
    run(ctx, d = START_DELAYS) {
      const brains = createBrains(ctx);
      createOffers(ctx);
      createBrainCard(ctx);
      // Before the age question is answered the first run's own offer comes after its click
      // hint; offering now would talk over the question and the bot's introduction.
      ctx.timers.setTimeout(() => {
        Promise.resolve(brains.pickBrain(ctx.store.get('adult') === 'yes')).catch(() => {});
      }, d.brains);
    },
  },
  {
    n: 8,
    what: 'reminders and their 5 s check',
    run(ctx) {
      createReminders(ctx);
      ctx.timers.setInterval(() => ctx.reminders.check(), CHECK_MS);
    },
  },
  {
    n: 9,
    what: 'bonds; in main the device lock, the relay client, own devices, then the relay line',
    run: startFriends,
  },
  {
    n: 9,
    what: 'the device pipe (in every window; without the relay line it reaches nothing)',
    run: startPipe,
  },
  {
    n: 9,
    what: "the file sink; friends' messages (in main on the relay; a person's window keeps its own, unsent)",
    // In the same run as the relay's connect, so its first "line" finds the store.
    run(ctx) {
      createFileSink(ctx);
      createMessages(ctx);
    },
  },
  {
    n: 9,
    what: 'the calendar (its copy comes from the phone over the relay)',
    run: createCalendar,
  },
  {
    n: 9,
    what: 'the note lock (main): what the bot remembers, sealed per device lock for the cloud copy',
    run: startNoteLock,
  },
  {
    n: 10,
    what: 'codes and links',
    run: startLinks,
  },
  {
    n: 10,
    what: 'the QR code scanner',
    run: createScanner,
  },
  {
    n: 10,
    what: "meet codes (\"meet\" and meet_pending) and friends' visits (main)",
    run: startMeet,
  },
  {
    n: 11,
    what: "the brain's context with the page's providers",
    run(ctx) {
      ctx.promptContext = makePromptContext(ctx, ctx.promptProviders);
    },
  },
  {
    n: 11,
    what: 'little notes; the memory, jar, bot and gift cards',
    run(ctx) {
      createNews(ctx);
      createMemoryCard(ctx);
      createJar(ctx);
      createBotCard(ctx);
      createGifts(ctx);
    },
  },
  {
    n: 11,
    what: 'the bot file (save and load) and Our story, with the Memories card\'s book',
    // After the memory, the condition (step 5) and the reminders (step 8), whose data it carries.
    run: (ctx) => { createBotFile(ctx); },
  },
  {
    n: 11,
    what: "the Friends card, the report card and the chat's Friends tab",
    // Before the pop-outs come back (step 24): a kept "friends" pop-out needs the tab's drawing.
    run(ctx) {
      createFriendsCard(ctx);
      createReport(ctx);
      createFriendsChat(ctx);
    },
  },
  {
    n: 11,
    what: 'selfies: the wall, the camera and its chat question',
    run: createSelfies,
  },
  {
    n: 11,
    what: "the made objects' live values (sealed to the device lock for the cloud copy)",
    run(ctx) {
      ctx.clayValues = createObjectValues({ store: ctx.store, now: () => ctx.clock.now(), lock: ctx.lock });
    },
  },
  {
    n: 11,
    what: 'stickers: the pack, its card and word, the sticker charms',
    // Before the looks: a new look redraws the pack.
    run: createStickers,
  },
  {
    n: 11,
    what: "what the bot wears; the looks card and things from friends (on the relay's gift kinds)",
    // After the condition (step 5) and the relay (step 9); dressing first: the looks dress the bot as they start.
    run(ctx) {
      createDressing(ctx);
      createLooks(ctx);
    },
  },
  {
    n: 11,
    what: 'games: steering, ball, Little Legs, four in a row, rock-paper-scissors, scores and offers',
    run: createGames,
  },
  {
    n: 11,
    what: "visit timers: the visit play, going to a friend's and back, games with the visit's friend",
    // After the games: a visit's checks ask them whether anything else is running.
    run: (ctx) => { createVisits(ctx); },
  },
  {
    n: 11,
    what: "live TV: the channel window and its picker (the room's TV card shows it)",
    run: createLiveTv,
  },
  {
    n: 11,
    what: 'presents, balloons and screen notes; deliveries',
    // Before the agents (step 25): they take ctx.toys once, when they are built.
    run(ctx) {
      createPresents(ctx);
      createDeliveries(ctx);
    },
  },
  {
    n: 11,
    what: "friends' visits: the relay news, visit timers and the gift box (main)",
    // After the looks: the relay's "error" is shared with them.
    run: startVisitors,
  },
  {
    n: 12,
    what: 'the room, its box and its cards',
    run(ctx) {
      createRoom(ctx);
      createRoomCards(ctx, ctx.room);
      startMadeObjects(ctx);
      createRoomPhotos(ctx, ctx.room);
      createRoomPictures(ctx, ctx.room);
      // The room card's tabs come in the order they are provided: looks before albums.
      createRoomMaker(ctx, ctx.room);
      createRoomAlbums(ctx, ctx.room);
      createRoomCamera(ctx, ctx.room);
      createRoomFront(ctx, ctx.room);
      // Reads the room's photo store, so after the photos and pictures.
      createRoomShare(ctx, ctx.room);
      // The games came before the room: their things get "Play" now.
      joinGamesRoom(ctx, ctx.room);
    },
  },
  {
    n: 12,
    what: "the room's growing things and rocket, its TV, window and cuckoo clock; a present held through the looks",
    run(ctx) {
      createRoomGrowth(ctx, ctx.room);
      ctx.memory.onMoment((key, text) => ctx.room.growth.moment(key, text));
      createRoomRocket(ctx, ctx.room);
      // The room's own minute drives the TV's, right after its tidying.
      createTv(ctx, ctx.room, { tick: false });
      createWeather(ctx, ctx.room);
      createRoomCuckoo(ctx, ctx.room);
      // The looks started before the room.
      joinSeam(ctx.room, 'thing', { own: (id) => ctx.looks.hold(id) });
    },
  },
  {
    n: 12,
    what: 'the desk and its day papers',
    run(ctx) {
      createDesk(ctx);
      createDays(ctx);
    },
  },
  {
    n: 13,
    what: 'the safe: open and lock, its items, spare key and locked copy, own devices',
    run: startSafe,
  },
  {
    n: 13,
    what: "the safe panel: the safe tab, its questions and drops; the room's safe",
    // Before the files (step 14) and the drops on the bot (step 16): a drop on the room's safe is its own.
    run(ctx) {
      const panel = startSafePanel(ctx);
      createRoomSafe(ctx, ctx.room, panel);
    },
  },
  {
    n: 13,
    what: 'the spare key cards and questions around the note lock (main)',
    run: startSpareCards,
  },
  {
    n: 14,
    what: 'files between own devices: what came over, sending, the Files card; file access for agents',
    // Before the agents (step 25): they take ctx.fileAccess once, when they are built.
    run: createFiles,
  },
  {
    n: 14,
    what: 'the Music card: sleep sounds, radio, the sleep timer and weather warnings; the radio dancing',
    run: (ctx) => createMusic(ctx),
  },
  {
    n: 15,
    what: 'phone backup: pulls, checks and the Backup card; family phones (main); their listeners',
    run(ctx) {
      createBackup(ctx);
      createFamily(ctx);
      listenBackup(ctx);
    },
  },
  {
    n: 16,
    what: 'files dropped on the bot',
    run: listenDrops,
  },
  {
    n: 17,
    what: 'keys of the card frame and the ring menu',
    run: listenKeys,
  },
  {
    n: 18,
    what: "people, account with sign-in, feedback and settings; the other people's windows",
    run(ctx) {
      createPeople(ctx);
      createAccount(ctx);
      createSignIn(ctx);
      createFeedback(ctx);
      createSettings(ctx);
      // The room starts before the settings card exists; its block joins the card here.
      if (ctx.room) ctx.settings.provideBlock('room', ctx.room.cards.drawSettings);
      // The spare key lines start before the Account card too.
      if (ctx.spareCards) ctx.account.provideSection('safe', ctx.spareCards.panel);
      ctx.reopenPeople();
    },
  },
  {
    n: 19,
    what: 'pointer, charger and hit regions',
    run(ctx) {
      createPointer(ctx);
      if (ctx.onDesktop) createCharger(ctx);
    },
  },
  {
    n: 20,
    what: "account listeners: the Account card's redraw, the cloud copy's news to and from own devices, the talk log",
    run: listenCloud,
  },
  {
    n: 21,
    what: 'pins window sync',
    run: syncPins,
  },
  {
    n: 22,
    what: 'the frame loop goes on from the first frame',
    run: (ctx) => ctx.startFrames?.(),
  },
  {
    n: 23,
    what: 'jobs for the AI apps, the look for waiting made objects, routines and their card (main)',
    run: startJobs,
  },
  {
    n: 24,
    what: 'pop-out chats come back once the AI apps are known, then a kept panel reopens',
    run(ctx, d = START_DELAYS) {
      ctx.timers.setTimeout(async () => {
        // A kept column of an AI app comes back only once that app is known.
        if (ctx.jobs) { try { await ctx.jobs.findApps(); } catch { /* the apps known so far */ } }
        try { await ctx.restorePopOuts?.(); } catch { /* the panel still reopens */ }
        ctx.chat?.reopen?.();
      }, d.reopenChat);
    },
  },
  // 26 and 27 only arm timers; they stand before 25 so the agent channel stays the last step.
  {
    n: 26,
    what: 'sign-in suggestion, backup check-in, start at login, update check',
    run(ctx, d = START_DELAYS) {
      ctx.timers.setTimeout(() => signInNudge(ctx, { retry: d.nudgeBusy }), d.nudge);
      armBackupCheckIn(ctx, { first: d.backup, tick: d.backupTick, gap: d.backupSlept, after: d.backupWoke });
      if (ctx.label === 'main' && !ctx.personWindow) {
        ctx.timers.setTimeout(() => startAtLogin(ctx), d.startAtLogin);
        const { checkUpdate } = createUpdate(ctx);
        ctx.timers.setTimeout(checkUpdate, d.update);
        ctx.timers.setInterval(checkUpdate, d.updateEvery);
      }
    },
  },
  {
    n: 27,
    what: 'goodnight check and greeting',
    run(ctx, d = START_DELAYS) {
      const { nightCheck, greet } = createGreetings(ctx);
      ctx.timers.setInterval(nightCheck, d.night);
      ctx.timers.setTimeout(greet, d.greet);
    },
  },
  {
    n: 25,
    what: 'agents and the agent channel',
    // Last: second processes (a second start, a link, the command-line tools) reach the app.
    run(ctx) {
      // Before the agents: they take ctx.objectOffers once, when they are built.
      try { startObjectOffers(ctx); } catch (e) { ctx.objectOffers = null; ctx.win?.console?.error?.(e); }
      // Heard before the channel opens: the file it writes may fail right then.
      listenAgentOff(ctx);
      // Building the agent module opens the channel; without it (outside the app) nothing does.
      let agents = null;
      try { agents = startAgents(ctx); } catch (e) { ctx.win?.console?.error?.(e); }
      if (!agents && ctx.label === 'main') Promise.resolve(ctx.invoke('agent_ready')).catch(() => {});
    },
  },
];

export function startPage(ctx, steps = START_STEPS) {
  for (const s of steps) step(ctx, `start ${s.n} (${s.what})`, () => s.run(ctx));
  return ctx;
}
