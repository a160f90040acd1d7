"""dumpsys activity activities: what is in front, as Android 8 to 15 print it.

    $ dumpsys activity activities                                   (Android 14)
    ACTIVITY MANAGER ACTIVITIES (dumpsys activity activities)
    Display #0 (activities from top to bottom):
      * Task{8a1f935 #12 type=home A=10123:com.quendar.launcher U=0 visible=true ...}
        topResumedActivity=ActivityRecord{5f0c1a2 u0 com.quendar.launcher/.MainActivity t12}
        * Hist  #0: ActivityRecord{5f0c1a2 u0 com.quendar.launcher/.MainActivity t12}

      Resumed activities in task display areas (from top to bottom):
        Resumed: ActivityRecord{5f0c1a2 u0 com.quendar.launcher/.MainActivity t12}

      ResumedActivity: ActivityRecord{5f0c1a2 u0 com.quendar.launcher/.MainActivity t12}

    ActivityTaskSupervisor state:
      topDisplayFocusedRootTask=Task{8a1f935 #12 type=home A=10123:com.quendar.launcher}

Every release prints the activity manager's "  ResumedActivity: " line; 8 to 11 print a stack's
"    mResumedActivity: " (12 and 13 a root task's), 10 to 13 the supervisor's
"  topResumedActivity=", 12 on the task display areas' "Resumed:" lines. The record's first
word is its identity: a new start of a stopped activity is a new record.
"""

from __future__ import annotations

from .. import conditions
from ..names import LAUNCHER
from . import phone

LAUNCHER_MAIN = f"{LAUNCHER}/{LAUNCHER}.MainActivity"
HEADING = "ACTIVITY MANAGER ACTIVITIES (dumpsys activity activities)"


def home_screen(android: int) -> str:
    """The phone's own home screen, in front until the launcher is started."""
    if android >= 10:
        return "com.android.launcher3/com.android.launcher3.uioverrides.QuickstepLauncher"
    return "com.android.launcher3/com.android.launcher3.Launcher"


def new_record(entry: dict, component: str) -> dict:
    number = entry.get("next_record", 0x5f0c1a2)
    entry["next_record"] = (number + 0x1d3f7) & 0xfffffff
    task = entry.get("next_task", 12)
    entry["next_task"] = task + 1
    return {"component": component, "record": f"{number:07x}", "task": task}


def front(entry: dict, android: int) -> dict:
    if "front" not in entry:
        entry["front"] = new_record(entry, home_screen(android))
    return entry["front"]


def started(entry: dict, component: str, android: int) -> None:
    """`am start` of an activity: the launcher's main activity comes to the front, in its time
    (the "resumed" condition); one in front already stays the same record."""
    if component != LAUNCHER_MAIN:
        return
    if front(entry, android)["component"] == LAUNCHER_MAIN and not conditions.pending(
            entry, "resumed"):
        return
    entry["front_next"] = new_record(entry, LAUNCHER_MAIN)
    conditions.start(entry, "resumed")


def stopped(entry: dict, package: str, android: int) -> None:
    """`am force-stop`: the package's activities go; the phone's home comes back in front."""
    if package != LAUNCHER:
        return
    conditions.forget(entry, "resumed")
    entry.pop("front_next", None)
    if front(entry, android)["component"].startswith(package + "/"):
        entry["front"] = new_record(entry, home_screen(android))


def _short(component: str) -> str:
    package, _, cls = component.partition("/")
    if cls.startswith(package + "."):
        cls = cls[len(package):]
    return f"{package}/{cls}"


def dump(android: int) -> str:
    def look(entry: dict) -> dict:
        front(entry, android)
        if conditions.pending(entry, "resumed") and conditions.seen(entry, "resumed"):
            entry["front"] = entry.pop("front_next")
        return dict(entry["front"])

    shown = phone.edit(look)
    return text(android, shown)


def text(android: int, shown: dict | None) -> str:
    lines = [HEADING, "Display #0 (activities from top to bottom):"]
    if shown is None:
        lines += ["", "  (nothing)"]
        return "\n".join(lines) + "\n"
    package = shown["component"].partition("/")[0]
    task = shown["task"]
    record = f"ActivityRecord{{{shown['record']} u0 {_short(shown['component'])} t{task}}}"
    kind = "home"
    stack = task - 1
    if android <= 9:
        lines += [f"  Stack #{stack}:", "  mFullscreen=true", "  isSleeping=false",
                  "  mBounds=null", f"    Task id #{task}", "    mFullscreen=true",
                  f"    * TaskRecord{{4c1b2a{task % 10} #{task} A={package} U=0 StackId={stack} "
                  "sz=1}", f"      * Hist #0: {record}", "    Running activities (most recent "
                  "first):", f"      TaskRecord{{4c1b2a{task % 10} #{task} A={package} U=0 "
                  f"StackId={stack} sz=1}}", f"        Run #0: {record}",
                  f"    mResumedActivity: {record}", "", f"  ResumedActivity: {record}",
                  f"  mFocusedStack=ActivityStack{{7d3e9a1 stackId={stack}, 1 tasks}}",
                  "  mSleepTimeout=false", "  mCurTaskIdForUser={0=" + str(task) + "}",
                  "  mLockTaskModeState=NONE"]
    elif android <= 11:
        word = "Task" if android == 11 else "TaskRecord"
        lines += ["", f"  Stack #{stack}: type={kind} mode=fullscreen", "  isSleeping=false",
                  "  mBounds=Rect(0, 0 - 0, 0)",
                  f"    * {word}{{4c1b2a{task % 10} #{task} visible=true type={kind} "
                  f"A=10123:{package} U=0 StackId={stack} sz=1}}",
                  f"      * Hist #0: {record}", f"          packageName={package} "
                  f"processName={package}", "    Running activities (most recent first):",
                  f"        Run #0: {record}", f"    mResumedActivity: {record}", "",
                  f"  ResumedActivity: {record}", "", "ActivityStackSupervisor state:",
                  f"  topResumedActivity={record}", "  mLastPausedActivity: null"]
    else:
        lines += [f"  * Task{{8a1f93{task % 10} #{task} type={kind} A=10123:{package} U=0 "
                  "visible=true visibleRequested=true mode=fullscreen translucent=false sz=1}"]
        if android <= 13:
            lines.append(f"    mResumedActivity: {record}")
        else:
            lines.append(f"    topResumedActivity={record}")
        lines += [f"    * Hist  #0: {record}", "",
                  "  Resumed activities in task display areas (from top to bottom):",
                  f"    Resumed: {record}", "", f"  ResumedActivity: {record}", "",
                  "ActivityTaskSupervisor state:"]
        if android <= 13:
            lines.append(f"  topResumedActivity={record}")
        lines.append(f"  topDisplayFocusedRootTask=Task{{8a1f93{task % 10} #{task} "
                     f"type={kind} A=10123:{package}}}")
    return "\n".join(lines) + "\n"
