"""The viewer's pointer and keys act on the host's screen: clicks, a double click, a right
click, a drag, the wheel and Turkish text typed on the viewer's window arrive, as they were
made, in a plain X client of ours on the host's screen, and no key stays held there."""

import journey
from journey import InputRecorder, SessionCase, wait_until

# The host's "text field": a window of this colour, which the viewer finds in its picture.
FIELD = (200, 40, 200)
FIELD_BOX = (900, 420, 600, 300)
# The host's picture is drawn smaller on the viewer: a pixel there spans more than one here.
SLACK = 5


class Input(SessionCase):
    def setUp(self):
        super().setUp()
        # The viewer types on a Turkish keyboard; the host keeps the US layout, which lacks
        # the Turkish letters, so they must arrive as characters and not as Latin keys.
        self.viewer_screen.set_layout("tr")

    def to_viewer(self, x, y):
        """The viewer's screen point that shows the field's point (x, y)."""
        left, top, width, height = self.shown
        return (left + (x + 0.5) * width / FIELD_BOX[2],
                top + (y + 0.5) * height / FIELD_BOX[3])

    def assert_near(self, event, point):
        self.assertLessEqual(abs(event["x"] - point[0]), SLACK, event)
        self.assertLessEqual(abs(event["y"] - point[1]), SLACK, event)

    def presses(self, count, kind="press"):
        return wait_until(lambda: (lambda e: e if len(e) >= count else None)(
            self.field.taken(kind)), f"{count} {kind} events on the host's field")

    def type_and_check(self, text, combinations, typed_by_combinations):
        self.field.clear()
        self.viewer_screen.type_text(text)
        for combination in combinations:
            self.viewer_screen.key(combination)
        expected = text + typed_by_combinations
        try:
            wait_until(lambda: len(self.field.typed()) >= len(expected) or None,
                       f"{expected!r} typed on the host", timeout=10)
        except journey.JourneyTimeout:
            pass  # what did arrive is compared below
        journey.time.sleep(0.3)
        self.assertEqual(self.field.typed(), expected)
        ups = [e for e in self.field.taken("key up") if e["char"]]
        self.assertEqual(len(ups), len(expected.replace("^", "")), "every key was released")

    def test_pointer_and_keys(self):
        self.join()
        # Opened once the share runs: over the host's window it would take the host's clicks.
        self.field = InputRecorder(self.host_screen, FIELD_BOX, FIELD)
        self.addCleanup(self.field.close)
        self.shown = wait_until(
            lambda: (lambda b: b if b and b[2] > FIELD_BOX[2] / 3 else None)(
                self.on_viewer(FIELD)), "the whole field in the viewer's picture")
        journey.log(f"the field shows on the viewer at {self.shown}")
        viewer = self.viewer_screen
        started = journey.time.monotonic()

        self.step("a click")
        viewer.click(*self.to_viewer(100, 80))
        press, = self.presses(1)
        release, = self.presses(1, "release")
        self.assertEqual((press["button"], release["button"]), (1, 1))
        self.assert_near(press, (100, 80))
        self.assert_near(release, (100, 80))

        self.step("a double click")
        self.field.clear()
        viewer.click(*self.to_viewer(200, 80), count=2)
        first, second = self.presses(2)
        self.presses(2, "release")
        self.assertEqual((first["button"], second["button"]), (1, 1))
        self.assert_near(second, (200, 80))
        # Close enough in time for any toolkit to read them as one double click.
        self.assertLess(second["time"] - first["time"], 400)

        self.step("a right click")
        self.field.clear()
        viewer.click(*self.to_viewer(300, 80), number=3)
        press, = self.presses(1)
        release, = self.presses(1, "release")
        self.assertEqual((press["button"], release["button"]), (3, 3))
        self.assert_near(press, (300, 80))

        self.step("a drag")
        self.field.clear()
        viewer.drag(self.to_viewer(100, 200), self.to_viewer(400, 260))
        release, = self.presses(1, "release")
        press, = self.field.taken("press")
        self.assertEqual((press["button"], release["button"]), (1, 1))
        self.assert_near(press, (100, 200))
        self.assert_near(release, (400, 260))
        moves = self.field.taken("motion")
        self.assertGreater(len(moves), 3, "the pointer moved with the button held")
        self.assertTrue(all(100 - SLACK <= m["x"] <= 400 + SLACK for m in moves), moves)

        self.step("the wheel: three notches down, two up")
        self.field.clear()
        viewer.wheel(*self.to_viewer(300, 150), 3)
        self.presses(3)
        viewer.wheel(*self.to_viewer(300, 150), -2)
        self.presses(5)
        journey.time.sleep(0.3)
        self.assertEqual([e["button"] for e in self.field.taken("press")], [5, 5, 5, 4, 4])

        self.step("Turkish text, with Shift, and Control combinations")
        viewer.click(*self.to_viewer(300, 150))
        self.presses(1, "release")
        # The host's US layout lacks every Turkish letter but i and I.
        self.type_and_check("çğıöşü ÇĞIÖŞÜ", ["ctrl+a", "ctrl+shift+z"], "^a^Z")

        self.step("the host's user switches to the Turkish layout: i and İ, ı and I")
        # The viewer names a key by its unshifted character and the host's layout gives its
        # Shift level, as the host's own keyboard would: Shift+i is İ only on a Turkish host.
        self.host_screen.set_layout("tr")
        self.type_and_check("iİ ıI şŞ", [], "")

        self.step("no key stays held on the host")
        wait_until(lambda: not self.host_screen.pressed_keys(), "the host's keymap to empty")
        journey.log(f"input journey after the join took {journey.time.monotonic() - started:.1f} s")


if __name__ == "__main__":
    journey.main()
