// Every script word's attributes: the names a step of the word may carry, and which of them
// are read as whole numbers. The loader warns at an attribute its word does not read (with the
// closest known names) and at a whole-number attribute written without one; the reference
// test holds each row to what the word's class reads and to the word's section of
// docs/actions.md. A name ending in '#' stands for the name followed by a number (param1).
#pragma once

// Holds compile-time constants that pair a word with two name lists written as plain text. The
// names a step may carry are those of kCommonAttributes together with those of its word's row in
// kWordAttributes, so a lookup needs both. Rows do not inherit from each other: the clickonimage
// row repeats the whole findbitmap list and adds clicktype, dx, dy, mousebutton and scalefactor. A
// name added to a reader that several words share therefore has to be entered in the row of each
// of those words. The array takes its length from its initializers, so a new row needs no count
// changed.
struct WordAttributeRow {
  // The key of the row, in lower case and unique within kWordAttributes; with a second row for the
  // same word, a search that stops at the first match would never see the later one.
  // kCommonAttributes is kept outside the array because it belongs to no single word, so code that
  // walks the array does not meet it. The inline constexpr tables are shared by all the sources
  // that include them, and the pointers refer to string literals, which live as long as the
  // program and are never freed.
  const wchar_t* typeWord;
  // Long lists are split into adjacent literals that the compiler joins with nothing between them,
  // so each piece but the last must end in a blank: without the one after depthlimit in the
  // windowaction row, depthlimit and height would become the single name depthlimitheight. Names
  // read from child elements belong here too: dx and dy of clickonimage come from its coords
  // child, not from the step's own element. A row may repeat a common name, as transaction does
  // with type. The '#' form is used by execexternal, where param# covers param1 and param2, and
  // appendparam# covers appendparam1.
  const wchar_t* attributes;  // blank-separated, lower case, in order
  // Must be a subset of attributes, spelled the same way, so a name added here has to be added
  // there as well. The choice is made per word and not per name: cleanup is listed here for
  // keyboardcombo but not for keyboardtypetext. It follows how the class reads the value:
  // clickonimage lists scalefactor, dx and dy, which it reads with GetIntAttribute, and leaves out
  // mousebutton and clicktype, which it reads as text. Leaving this initializer out of a row would
  // still compile but would make the pointer null, whereas each present row supplies a literal.
  const wchar_t* integers;    // those of them read as whole numbers
};

// The attributes every step may carry, read by the common step code.
inline constexpr WordAttributeRow kCommonAttributes = {
    L"",
    L"commentedout continueonfail id name rexp scenariosection skipexpression statusvariable step "
    L"stepalias stylename type version",
    L"commentedout continueonfail rexp step version"};

// One row per word of the command factory, in its order.
inline constexpr WordAttributeRow kWordAttributes[] = {
    {L"allwindows", L"action skipwindow value", L""},
    {L"windowaction",
     L"action advancedfind anchorx anchory classname depthlimit "
     L"height isremote middle processname sleeptime timeout visible "
     L"waittodisappear width window windowsname x y",
     L"advancedfind depthlimit height isremote middle sleeptime "
     L"timeout visible waittodisappear width x y"},
    {L"rendezvous", L"objid", L""},
    {L"mornelfunnel", L"timelimit userslimit", L"timelimit userslimit"},
    {L"playscenario", L"expression filename variable vartype", L""},
    {L"playscenariosection", L"expression filename section variable vartype", L""},
    {L"readtext",
     L"choice colortolerance debugocr exchars incchars language "
     L"ocrengine ocrtype scalefactor textarea useanchor variable "
     L"xend xstart yend ystart",
     L"colortolerance debugocr ocrengine scalefactor xend xstart "
     L"yend ystart"},
    {L"readxml", L"filepath path variable", L""},
    {L"findtextinimage",
     L"action button colortolerance coordstwice coordvars dx dy "
     L"exchars incchars language ocrconfig ocrengine ocrtype "
     L"repaction reptimes repwait sleeptime stringtofind "
     L"textareactrl timeout useanchor usepreviousoutput xend xstart "
     L"xvar yend ystart yvar",
     L"colortolerance dx dy ocrengine reptimes repwait sleeptime "
     L"timeout usepreviousoutput xend xstart yend ystart"},
    {L"takescreenshot", L"directory filename sendtobase", L""},
    {L"writetolog", L"directory filename newline text writetype", L"newline"},
    {L"writetoeventlog", L"eventtype text", L""},
    {L"setupexcel",
     L"delimiter filename handlename headersendrow headersstartrow "
     L"redefinedataset sheetname",
     L"headersendrow headersstartrow redefinedataset"},
    {L"traverseexcel", L"handlename traverseto", L""},
    {L"writetoexcel", L"handlename", L""},
    {L"readfromexcel", L"handlename", L""},
    {L"clipboard", L"choice resetclipboard variable", L"resetclipboard"},
    {L"mousedragndrop", L"coords delay px py useanchor", L"delay px py"},
    {L"setdataset", L"value variable", L""},
    {L"setdatasetvalue", L"encrypted expression key variable", L"encrypted"},
    {L"getfromdataset", L"reuse variable", L"reuse"},
    {L"settodataset", L"variable", L""},
    {L"closeapplication",
     L"application close closewindow openedbyopenapplication "
     L"usetaskkill",
     L"close closewindow openedbyopenapplication usetaskkill"},
    {L"wait", L"millisecs", L"millisecs"},
    {L"pause", L"", L""},
    {L"dialogbox",
     L"dialogicon dialogmsg1 dialogmsg2 dialogtitle timeout "
     L"variable",
     L"timeout"},
    {L"passwordgenerate",
     L"includeletters includemixedcase includenumbers "
     L"includespecial length variable",
     L"length"},
    {L"passwordsave", L"account encrypted password username", L"encrypted"},
    {L"passwordretrieve", L"account passwordvar usernamevar", L""},
    {L"foreachline", L"handlename onfail", L""},
    {L"resume", L"retries", L"retries"},
    {L"openapplication", L"application arguments isremote workingfolder", L"isremote"},
    {L"timer", L"action", L""},
    {L"movemouse", L"coords dx dy mousedrag useanchor x y", L"dx dy mousedrag x y"},
    {L"moveclickmouse", L"action button coords dx dy mousedrag useanchor x y",
     L"dx dy mousedrag x y"},
    {L"mousebutton", L"action button", L""},
    {L"mousewheel", L"scrolldown scrollup", L"scrolldown scrollup"},
    {L"keyboardtypetext",
     L"advancedfind classname cleanup delay depthlimit encrypted "
     L"isremote middle processname sleeptime text timeout visible "
     L"window windowsname",
     L"advancedfind delay depthlimit encrypted isremote middle "
     L"sleeptime timeout visible"},
    {L"keyboardkey",
     L"action advancedfind classname depthlimit isremote key key1 "
     L"key2 key3 middle processname sleeptime timeout visible "
     L"window windowsname",
     L"advancedfind depthlimit isremote middle sleeptime timeout "
     L"visible"},
    {L"keyboardcombo",
     L"action advancedfind classname cleanup depthlimit isremote "
     L"key middle processname sleeptime timeout visible window "
     L"windowsname",
     L"advancedfind cleanup depthlimit isremote middle sleeptime "
     L"timeout visible"},
    {L"findbitmap",
     L"advancedcap anchorx anchory balloon classname colortolerance "
     L"imagename imagetype multiscreens objectheight objectindex "
     L"objectwidth ocrconfig onfaillabel percentlinetolerance "
     L"processname relative_xpos relative_ypos repaction reptimes "
     L"repwait sleeptime stringtofind timeout useanchor "
     L"usecurrentwindow waittime waittodisappear windowsname xend "
     L"xpos xsize xstart xvar yend ypos ysize ystart yvar",
     L"advancedcap balloon colortolerance multiscreens "
     L"percentlinetolerance relative_xpos relative_ypos reptimes "
     L"repwait sleeptime timeout usecurrentwindow waittime "
     L"waittodisappear xend xpos xsize xstart yend ypos ysize "
     L"ystart"},
    {L"findlinkedbitmaps",
     L"advancedcap anchorx anchory balloon classname colortolerance "
     L"hasanchor imagename imagetype multiscreens objectheight "
     L"objectindex objectwidth ocrconfig onfaillabel "
     L"percentlinetolerance processname relative_xpos relative_ypos "
     L"repaction reptimes repwait sleeptime stringtofind timeout "
     L"useanchor usecurrentwindow waittime waittodisappear "
     L"windowsname xend xpos xsize xstart xvar yend ypos ysize "
     L"ystart yvar",
     L"advancedcap balloon colortolerance hasanchor multiscreens "
     L"percentlinetolerance relative_xpos relative_ypos reptimes "
     L"repwait sleeptime timeout usecurrentwindow waittime "
     L"waittodisappear xend xpos xsize xstart yend ypos ysize "
     L"ystart"},
    {L"transaction", L"begin end referencetime type", L"begin end referencetime"},
    {L"calldll", L"dllname function", L""},
    {L"switch", L"value variable", L""},
    {L"writeserialport", L"baudrate commport databits dtr output parity rts stopbits",
     L"baudrate commport databits"},
    {L"readserialport",
     L"baudrate commport databits dtr expression output parity rts "
     L"stopbits timeout variable",
     L"baudrate commport databits timeout"},
    {L"block",
     L"commandwaittime csvaccess csvfilename exceldelimiter "
     L"excelfilename excelhandlename excelheadersendrow "
     L"excelheadersstartrow excelsheetname excludecommandwaittime "
     L"referencetime usescenariothinktime",
     L"commandwaittime excelheadersendrow excelheadersstartrow "
     L"excludecommandwaittime referencetime usescenariothinktime"},
    {L"execute",
     L"block commandline execpolicy isremote open powershellcommand "
     L"powershellfile system timeout workingfolder",
     L"isremote timeout"},
    {L"execexternal",
     L"appendparam# externalfilename externaltype param# timeout "
     L"variable",
     L"timeout"},
    {L"if", L"expression", L""},
    {L"setvariable",
     L"currency_symbol decimals_separator digits_grouping encrypted "
     L"expression neg_symbol no_of_decimals scope "
     L"thousands_separator varformat variable vartype",
     L"digits_grouping encrypted no_of_decimals"},
    {L"setimgvar", L"useanchor variable xend xsize xstart yend ysize ystart",
     L"xend xsize xstart yend ysize ystart"},
    {L"imageintovariable", L"useanchor variable xend xstart yend ystart",
     L"xend xstart yend ystart"},
    {L"clickonimage",
     L"advancedcap anchorx anchory balloon classname clicktype "
     L"colortolerance dx dy imagename imagetype mousebutton "
     L"multiscreens objectheight objectindex objectwidth ocrconfig "
     L"onfaillabel percentlinetolerance processname relative_xpos "
     L"relative_ypos repaction reptimes repwait scalefactor "
     L"sleeptime stringtofind timeout useanchor usecurrentwindow "
     L"waittime waittodisappear windowsname xend xpos xsize xstart "
     L"xvar yend ypos ysize ystart yvar",
     L"advancedcap balloon colortolerance dx dy multiscreens "
     L"percentlinetolerance relative_xpos relative_ypos reptimes "
     L"repwait scalefactor sleeptime timeout usecurrentwindow "
     L"waittime waittodisappear xend xpos xsize xstart yend ypos "
     L"ysize ystart"},
    {L"incvariable", L"expression variable", L""},
    {L"loop", L"csvaccess csvfilename iterations loopuntil onfail onsuccess", L"iterations"},
    {L"foreach", L"listvar onfail tmpvar", L""},
    {L"randomcmd", L"", L""},
    {L"openurl", L"browser browserpath isremote privatebrowser url", L"isremote privatebrowser"},
    {L"seekcsv", L"csvfilename expression", L""},
    {L"varfunc", L"changevalue delimiter varformat varfunction variable vartype", L"changevalue"},
    {L"skipto", L"label", L""},
    {L"label", L"label", L""},
    {L"throwerror", L"", L""},
    {L"comment", L"comment", L""},
    {L"filler", L"", L""},
    {L"exit", L"container exitmsg exittype", L"exittype"},
    {L"httpclient",
     L"authenticate ignorecerterrors method password path payload "
     L"responseformat responsepayload sslcertname timeout url "
     L"username value",
     L"authenticate ignorecerterrors timeout"},
    {L"citrixlogin",
     L"authenticate citrixdomain citrixpassword citrixusername "
     L"ignorecerterrors method password path payload responseformat "
     L"responsepayload sslcertname timeout url username value",
     L"authenticate ignorecerterrors timeout"},
    {L"citrixlist",
     L"authenticate filter ignorecerterrors method password path "
     L"payload responseformat responsepayload sslcertname timeout "
     L"url username value variable",
     L"authenticate ignorecerterrors timeout"},
    {L"citrixlaunch",
     L"authenticate ignorecerterrors method password path payload "
     L"resourcevar responseformat responsepayload sslcertname "
     L"timeout url username value",
     L"authenticate ignorecerterrors timeout"},
    {L"citrixlogoff",
     L"authenticate ignorecerterrors method password path payload "
     L"responseformat responsepayload sslcertname timeout url "
     L"username value",
     L"authenticate ignorecerterrors timeout"},
    {L"kestrix", L"cpath ctype logoff remoteinitid zoltmetrics", L"logoff"},
};
