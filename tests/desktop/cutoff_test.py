#!/usr/bin/env python3
"""The real tavelle-wizard window under Xvfb, when a run does not end by itself.

A wizard killed (SIGKILL, its whole process group) while its run waits for the demo phone's Google
account to be removed: the next start names that run on its first screen, with the customer and
the apps to sign in to again, in both themes and languages; "Anladım" dismisses it for good.

The demo phone unplugged while the run waits on the accounts screen: the screen says to plug it
back in and counts down the core's minute; when the run stops, nothing turns, the way back sits in
the screen's own row and the window closes without asking; the next start names no cut-off run
(the operator saw that one stop). Once in Turkish and once in English, each in both themes.

Runs with window_test.py's helpers and environment (TAVELLE_WIZARD, TAVELLE_SOURCE,
TAVELLE_ARTIFACTS); screenshots go to TAVELLE_ARTIFACTS, named cutoff-* and unplug-*.
"""

import os
import signal
import unittest

from window_test import APP_ID, NAMESPACE, WindowTest, edit_state, run, wait_for

PHONE = "R58M40ABCDE"
CUSTOMER = "Deniz Kaya"
SUPPORT = "TV-4821"


def set_unplugged(folder, unplugged):
    """Pulls the demo phone's cable (or puts it back) under the simulator's own lock."""
    def change(state):
        away = [s for s in state.get("unplugged", []) if s != PHONE]
        state["unplugged"] = away + ([PHONE] if unplugged else [])
    edit_state(folder, change)


@unittest.skipIf(NAMESPACE is None, "no network namespace can be made here (unshare -n)")
class CutOffTest(WindowTest):
    """WindowTest's set-up and helpers; only the tests below run (see the end of the file)."""

    def walk_to_the_accounts_wait(self, wizard, lang):
        """From a fresh start to the run waiting for the Google account, in `lang`."""
        wizard.page("loaded")
        self.choose_language(wizard, lang)
        self.walk_to_the_app_list(wizard, f"cut-{lang}")
        self.click_primary("\"Devam et\" under the apps")
        self.primary_button("the start button")
        self.type_into(wizard, "#customer-support", SUPPORT)
        self.type_into(wizard, "#customer-name", CUSTOMER)
        self.confirm_clearance(wizard)
        self.click_primary("the start button")
        wizard.hook("call", "the page's start_provisioning call", cmd="start_provisioning")
        self.event(wizard, "account-scan-update", "the request to remove the Google account",
                   timeout=120, phase="waitingManual")

    def toggle_theme(self, wizard):
        """The theme button; then the pointer rests on the title bar, away from the button's
        tooltip (a window of its own)."""
        self.click_element(wizard, "#tool-theme")
        self.xdotool("mousemove", str(220 + 450), str(90 + 18))
        wait_for(lambda: len(run("xdotool", "search", "--onlyvisible", "--classname", APP_ID,
                                 display=self.display).split()) == 1, "the tooltip to go")

    def shots_both_themes(self, wizard, name, settle=1.0):
        """A screenshot, the theme switched, another; the theme as it was at the end."""
        first = wizard.invoke(f"theme-{name}", "get_dev_flags")  # a round trip: painted since
        self.assertTrue(first["ok"])
        self.screenshot(f"{name}-a", settle=settle)
        self.toggle_theme(wizard)
        self.screenshot(f"{name}-b", settle=settle)
        self.toggle_theme(wizard)

    def cut_off_cards(self, wizard):
        reply = wizard.hook("reply", "the start's question for cut-off runs", cmd="get_cut_off_runs")
        self.assertTrue(reply["ok"], reply)
        return reply["value"]

    def test_a_killed_run_is_named_at_the_next_start(self):
        wizard, _ = self.start()
        self.window_id()
        self.walk_to_the_accounts_wait(wizard, "tr")
        # WhatsApp's data has been cleared: the record says so before the kill.
        os.killpg(wizard.process.pid, signal.SIGKILL)
        wizard.wait_exit()

        second, _ = self.start()
        second.page("loaded")
        runs = self.cut_off_cards(second)
        self.assertEqual(len(runs), 1, runs)
        run = runs[0]
        self.assertEqual((run["outcome"], run["customerName"], run["serverDeviceNumber"],
                          run["serial"]), ("interrupted", CUSTOMER, SUPPORT, PHONE))
        self.assertIn("com.whatsapp", [app["pkg"] for app in run["apps"]], run)
        card = wait_for(lambda: self.shown(second, "#cutoff-notes:not([hidden]) .cutoff-card"),
                        "the cut-off card on the first screen")
        self.assertGreater(card["height"], 0)
        self.shots_both_themes(second, "cutoff-tr")
        self.choose_language(second, "en")
        wait_for(lambda: self.shown(second, "#cutoff-notes:not([hidden]) .cutoff-card"),
                 "the card again in English")
        self.shots_both_themes(second, "cutoff-en")

        self.click_element(second, '#cutoff-notes [data-i18n="cutoff.dismiss"]')
        dismissed = second.hook("reply", "the dismissal", cmd="dismiss_cut_off_run")
        self.assertEqual((dismissed["ok"], dismissed["value"]), (True, True), dismissed)
        self.assertIsNone(self.shown(second, "#cutoff-notes:not([hidden]) .cutoff-card"))
        self.assertTrue(self.close_window(second, self.window_id())["allowed"])
        self.assertEqual(second.wait_exit(), 0)

        third, _ = self.start()
        third.page("loaded")
        self.assertEqual(self.cut_off_cards(third), [])
        self.assertFalse([l for l in second.lines + third.lines
                          if l.get("type") in ("csp-violation", "page-error")])

    def test_an_unplugged_phone_is_counted_down_and_the_stop_is_clean(self):
        for lang in ("tr", "en"):
            with self.subTest(lang=lang):
                wizard, _ = self.start()
                window = self.window_id()
                self.walk_to_the_accounts_wait(wizard, lang)
                set_unplugged(self.folder, True)
                counting = self.event(wizard, "connection-status", "the count while the phone is away",
                                      timeout=60, phase="renewing")
                # After five seconds away the line says to plug the phone back in.
                away = wizard.expect(lambda l: l.get("type") == "event" and
                                     l.get("event") == "connection-status" and
                                     "kablosu" in ((l.get("payload") or {}).get("message") or ""),
                                     "the line that says to plug the phone back in", timeout=30)
                self.assertIsInstance(away["payload"]["secondsLeft"], int, counting)
                self.assertTrue(self.shown(wizard, "#connection-left:not([hidden])"))
                self.shots_both_themes(wizard, f"unplug-{lang}-count", settle=0.5)

                self.event(wizard, "connection-status", "the run to stop", timeout=90, phase="lost")
                wait_for(lambda: self.shown(wizard, "#screen-accounts .run-stopped-back:not([hidden])"),
                         "the way back in the screen's own row")
                self.assertIsNone(self.shown(wizard, "#accounts-back:not([hidden])"))
                self.assertIsNone(self.shown(wizard, "#accounts-list .acc-row.is-active"))
                self.assertIsNone(self.shown(wizard, ".spinner"))
                self.assertTrue(self.shown(wizard, "#screen-accounts .status-box[hidden]"),
                                "the status that speaks of the next step is gone")
                self.shots_both_themes(wizard, f"unplug-{lang}-stopped")
                # Nothing is left to guard: the window closes at once.
                self.assertTrue(self.close_window(wizard, window)["allowed"])
                self.assertEqual(wizard.wait_exit(), 0)

                # Back in: the next start names no cut-off run.
                set_unplugged(self.folder, False)
                again, _ = self.start()
                again.page("loaded")
                self.assertEqual(self.cut_off_cards(again), [])
                self.assertTrue(self.close_window(again, self.window_id())["allowed"])
                self.assertEqual(again.wait_exit(), 0)


if __name__ == "__main__":
    own = [name for name in CutOffTest.__dict__ if name.startswith("test_")]
    suite = unittest.TestSuite(CutOffTest(name) for name in sorted(own))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    raise SystemExit(0 if result.wasSuccessful() else 1)
