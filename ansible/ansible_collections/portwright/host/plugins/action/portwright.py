# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
"""The portwright module's action: reads `src` on the controller and hands its text to the
module on the host as `content`."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

from ansible.errors import AnsibleError
from ansible.module_utils.common.text.converters import to_native, to_text
from ansible.plugins.action import ActionBase


class ActionModule(ActionBase):

    TRANSFERS_FILES = False

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp
        args = dict(self._task.args)
        src = args.pop("src", None)
        if src is not None:
            if args.get("content") is not None:
                result.update(failed=True, msg="content and src are mutually exclusive")
                return result
            try:
                path = self._find_needle("files", src)
                with open(path, "rb") as f:
                    args["content"] = to_text(f.read(), errors="surrogate_or_strict")
            except (AnsibleError, IOError, OSError, UnicodeError) as e:
                result.update(failed=True, msg="cannot read src %s: %s" % (src, to_native(e)))
                return result
        result.update(self._execute_module(module_name="portwright.host.portwright",
                                           module_args=args, task_vars=task_vars))
        return result
